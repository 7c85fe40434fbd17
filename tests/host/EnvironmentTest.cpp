// The configuration object (file loading, run-time values, derived getters) and the
// configuration-backed authentication service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ScopedEnvironment.h"
#include "orvex/runtime/Environment.h"
#include "orvex/runtime/IServiceRouter.h"

namespace orvex {
namespace {

// Every test shares this single instance, so each one opens a ScopedEnvironment before touching
// it.
vantor::Environment& env() { return vantor::Environment::instance(); }

TEST(EnvironmentTest, LoadsWholeFilesOverEarlierValues) {
  test::ScopedEnvironment cleared;
  // The process id in the name keeps test processes that run at the same time from writing the
  // same file.
  const std::string path = ::testing::TempDir() + "orvex-env-" + std::to_string(getpid());
  env().setValue("product", "before");
  // The second line has no '=', so the load fails and the earlier "product" value survives; the
  // bad file sets none of its lines.
  std::ofstream(path) << "product=after\nno separator here\n";
  ResultStatus status = env().loadFile(path);
  EXPECT_EQ(INVALID_PARAM, status.code);
  EXPECT_NE(std::string::npos, status.msg.find(path)) << status.msg;
  // The error names both the file and the failing line.
  EXPECT_NE(std::string::npos, status.msg.find("line 2")) << status.msg;
  EXPECT_EQ("before", env().getProductName());
  status = env().loadFile("/nonexistent/orvex.conf");
  EXPECT_EQ(NOT_EXIST, status.code);
  EXPECT_NE(std::string::npos, status.msg.find("/nonexistent/orvex.conf"));

  env().setValue("version", "1");
  // The file exercises the parsing rules: comments and blank lines are skipped, spaces and a
  // trailing \r are trimmed, a line splits at its first '=', and an empty value is kept.
  std::ofstream(path) << "# comment\n\n  fc_key = AK1 \r\nfc_secret=s=with=equals\nuser=trader7\n"
                         "user_name=Zhang\nproduct_number=12\nversion=3.4.5\nempty=\n";
  status = env().loadFile(path);
  std::remove(path.c_str());
  ASSERT_TRUE(status.ok()) << status.msg;
  EXPECT_EQ("AK1", env().getValue("fc_key", ""));
  EXPECT_EQ("s=with=equals", env().getValue("fc_secret", ""));
  EXPECT_EQ("", env().getValue("empty", "dflt"));
  EXPECT_EQ("Zhang", env().getUserInfo().name);
  // The file has no product key, so a successful load keeps the earlier value.
  EXPECT_EQ("before", env().getProductName());
  EXPECT_EQ(12, env().getProductNumber());
  EXPECT_EQ("3.4.5", env().getVersion());
  env().setValue("product_number", "twelve");
  // A non-numeric product_number reads as 0.
  EXPECT_EQ(0, env().getProductNumber());
}

TEST(EnvironmentTest, ConfigAuthServiceServesConfiguration) {
  test::ScopedEnvironment cleared;
  ConfigAuthService service;
  std::string token = "stale";
  AccessInfo info;
  // With nothing configured, fetchToken succeeds and overwrites "stale" with an empty token, while
  // fetchAccessInfo fails.
  ASSERT_TRUE(service.fetchToken(TokenRequest{}, token).ok());
  EXPECT_EQ("", token);
  EXPECT_EQ(NOT_AUTH_SETTING, service.fetchAccessInfo(2, info).code);

  // Each key holds its own name as its value, so the expected strings show that access_key feeds
  // info.key and access_secret feeds info.secret.
  for (const char* key : {"token", "user", "access_key", "access_secret"}) env().setValue(key, key);
  ASSERT_TRUE(service.fetchToken(TokenRequest{}, token).ok());
  ASSERT_TRUE(service.fetchAccessInfo(2, info).ok());
  EXPECT_EQ("token", token);
  EXPECT_EQ("user access_key access_secret", info.user + " " + info.key + " " + info.secret);
}

}  // namespace
}  // namespace orvex
