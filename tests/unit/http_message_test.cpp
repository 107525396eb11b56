#include "host/http_message.h"

#include <gtest/gtest.h>

namespace vastmere::host {
namespace {

TEST(HttpMessage, ParsesRequestHeads) {
  HttpRequest request;
  ASSERT_TRUE(parse_request_head(
      "POST /bridge/invoke?a=1 HTTP/1.1\r\nHost: 127.0.0.1:9\r\nX-Vastmere-Bridge:  abc \r\n",
      request));
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/bridge/invoke");
  EXPECT_EQ(request.query, "a=1");
  EXPECT_EQ(request.header("host"), "127.0.0.1:9");
  EXPECT_EQ(request.header("x-vastmere-bridge"), "abc");
  EXPECT_EQ(request.header("origin"), "");
}

TEST(HttpMessage, RefusesMalformedHeads) {
  for (const char* head : {
           "GET",
           "GET /",
           "GET x HTTP/1.1",
           "GET / FTP/1.0",
           "GET / HTTP/1.1\r\nNoColon",
           "GET / HTTP/1.1\r\n: empty-name",
           // Two Host headers could pass one check and mean another.
           "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nhost: evil.example:1",
       }) {
    HttpRequest request;
    EXPECT_FALSE(parse_request_head(head, request)) << head;
  }
}

TEST(HttpMessage, DecodesQueryParameters) {
  EXPECT_EQ(query_param("k=ab%2Fc&x=1", "k"), "ab/c");
  EXPECT_EQ(query_param("x=1&k=", "k"), "");
  EXPECT_EQ(query_param("x=1&kk=2", "k"), std::nullopt);
  EXPECT_EQ(query_param("k=%zz%4", "k"), "%zz%4");
  EXPECT_EQ(query_param("", "k"), std::nullopt);
}

}  // namespace
}  // namespace vastmere::host
