#include "platform/path_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vastmere::platform {
namespace {

TEST(WebAddress, OnlyPlainHttpAndHttpsAddressesGoToTheBrowser) {
  for (const char* address : {"http://127.0.0.1:8080/#k=ab12", "https://example.org/a?b=c"}) {
    EXPECT_TRUE(is_web_address(address)) << address;
  }
  // Anything else would reach the system's handler as a file or a program to run.
  for (const std::string address :
       {std::string("C:\\Windows\\notepad.exe"), std::string("file:///etc/passwd"),
        std::string("javascript:alert(1)"), std::string("HTTP://upper.case"),
        std::string("http://a b"), std::string("http://a\"b"), std::string("http://a\tb"),
        std::string("http://a\nb"), std::string("http://a\0b", 10), std::string("http:/x"),
        std::string("")}) {
    EXPECT_FALSE(is_web_address(address)) << address;
  }
}

TEST(LoopbackHost, OnlyNamesThatCanMeanThisMachine) {
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.1.2.3", "::1", "[::1]"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (const char* host : {"", "127.0.0.1.example.org", "localhost.example.org", "128.0.0.1",
                           "[::2]", "0.0.0.0", "example.org"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

TEST(HexText, TwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(hex_text(""), "");
  // The explicit length keeps the leading zero byte, which must print as "00".
  EXPECT_EQ(hex_text(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

}  // namespace
}  // namespace vastmere::platform
