/*
 * Signs one request: sign() stores a Date, the body's MD5 and an Authorization value computed from
 * a text that repeats that Date and MD5, and signedHeaders() merges these under the caller's
 * headers, so sign must run first for the same request and headers.
 */
#include "client/RequestSigner.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "orvex/runtime/StringHelper.h"
#include "orvex/runtime/TimeUtils.h"
#include "orvex/runtime/Timestamp.h"

namespace orvex {

namespace {

const char* const kDate = "Date";
const char* const kContentMd5 = "Content-MD5";
const char* const kAuthorization = "Authorization";
const char* const kContentType = "Content-Type";
const char* const kCanonicalMark = "x-fc-";

}  // namespace

RequestSigner::RequestSigner(std::string key, std::string secret)
    : key(std::move(key)), secret(std::move(secret)) {}

ResultStatus RequestSigner::sign(const Poco::URI& uri, const std::string& method,
                                 const std::string& body, const HeaderMap& headers) {
  // Cleared first so signing again, or signing without credentials, never leaves an earlier
  // signature behind.
  this->headers.clear();
  if (key.empty() || secret.empty()) {
    return ResultStatus();
  }
  this->headers[kDate] = TimeUtils::rfc1123DateTime(Timestamp::now(0).toUtcMsEponch());
  // Computed even for an empty GET body, so the header is always sent once credentials exist.
  this->headers[kContentMd5] = StringHelper::md5(body);

  // Lines in order: method, MD5, the caller's Content-Type (empty when absent), Date, then the
  // canonical header lines and the canonical resource.
  std::string stringToSign;
  stringToSign.reserve(256);
  stringToSign.append(method).append("\n");
  stringToSign.append(headerValue(this->headers, kContentMd5)).append("\n");
  stringToSign.append(headerValue(headers, kContentType)).append("\n");
  stringToSign.append(headerValue(this->headers, kDate)).append("\n");
  stringToSign.append(canonicalHeaders(headers));
  stringToSign.append(canonicalResource(uri));

  this->headers[kAuthorization] = "FC " + key + ":" + StringHelper::sha256(stringToSign, secret);
  return ResultStatus();
}

HeaderMap RequestSigner::signedHeaders(const HeaderMap& headers) const {
  HeaderMap merged(headers);
  // insert() keeps a value the caller already set under the same name.
  merged.insert(this->headers.begin(), this->headers.end());
  return merged;
}

std::string RequestSigner::headerValue(const HeaderMap& headers, const std::string& name) {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::string RequestSigner::canonicalHeaders(const HeaderMap& headers) {
  HeaderMap canonical;
  for (const auto& [name, value] : headers) {
    // The match is case-sensitive on the original name; names differing only in case collapse into
    // one lower-cased entry.
    if (name.find(kCanonicalMark) != std::string::npos) {
      canonical[StringHelper::ToLowerCase(name)] = value;
    }
  }
  std::string text;
  for (const auto& [name, value] : canonical) {
    text.append(name).append(":").append(value).append("\n");
  }
  return text;
}

std::string RequestSigner::canonicalResource(const Poco::URI& uri) {
  const std::string& path = uri.getPath();
  std::vector<std::string> items;
  // Poco 1.11 decodes "+" as a space here, which is what the service expects.
  for (const auto& [name, value] : uri.getQueryParameters()) {
    std::string item(name);
    // A parameter with an empty value contributes its bare name, without "=".
    if (!value.empty()) {
      item.append("=");
      Poco::URI::encode(value, "", item);
    }
    items.push_back(std::move(item));
  }
  // Sorted by whole item text: query "types=t&count=0" gives "count=0" then "types=t".
  std::sort(items.begin(), items.end());
  return (path.empty() ? std::string("/") : path) + "\n" + StringHelper::ToCsvString(items, '\n');
}

}  // namespace orvex
