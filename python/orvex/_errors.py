"""The exceptions and warnings of the orvex package.

Every failure is an :class:`Error`; its subclass is the class of orvex_cli's exit status for the
same failure: :class:`UsageError` (2), :class:`FailedError` (1), :class:`IncompleteError` (3) and
:class:`RefusedError` (4).
"""


class Error(Exception):
    """A failure of a request, the plug-in or the arguments.

    Attributes:
        code: the plug-in's result code (int); 0 when no call failed.
        code_name: the code's name, for example ``"EN_ICE_NET_ERROR"``.
        message: the status message of the plug-in or the service, converted from GBK.
        exit_status: orvex_cli's exit status for the same failure.
        frame: the records that arrived before the failure (a DataFrame), or None.
    """

    exit_status = 1

    def __init__(self, text, code=0, code_name="OK", message="", frame=None):
        super().__init__(text)
        self.code = code
        self.code_name = code_name
        self.message = message
        self.frame = frame

    def __reduce__(self):
        # Travels whole between processes (a Dask worker's failure reaches the caller).
        return (self.__class__, (str(self), self.code, self.code_name, self.message, self.frame),
                self.__dict__)


class UsageError(Error, ValueError):
    """Bad arguments or configuration (orvex_cli's status 2)."""

    exit_status = 2


class FailedError(Error):
    """A call failed and nothing useful arrived, or the plug-in could not be used (status 1)."""

    exit_status = 1


class IncompleteError(Error):
    """Records arrived but are known to be short (status 3); ``frame`` holds them."""

    exit_status = 3


class RefusedError(Error):
    """The service refused the token, key or secret: HTTP 401 or 403 (status 4)."""

    exit_status = 4


class OrvexWarning(UserWarning):
    """Something a user should know that is not a failure, such as a target without records."""


_KINDS = {
    "usage": UsageError,
    "failed": FailedError,
    "incomplete": IncompleteError,
    "refused": RefusedError,
}
# The exit status a script sees when several failures occur at once: the first kind listed.
_PRECEDENCE = ("refused", "usage", "failed", "incomplete")


def from_problem(problem, frame=None):
    """The exception of one failure: a tuple (kind, code, code name, message, text)."""
    kind, code, code_name, message, text = problem
    return _KINDS[kind](text, code, code_name, message, frame)


def from_problems(problems, frame=None):
    """One exception for several failures: the most severe kind, every text."""
    worst = min(problems, key=lambda p: _PRECEDENCE.index(p[0]))
    text = "; ".join(p[4] for p in problems)
    return from_problem((worst[0], worst[1], worst[2], worst[3], text), frame)
