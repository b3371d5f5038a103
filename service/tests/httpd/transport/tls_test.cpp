/*
 * Tests TLS at three levels. First, TlsSettings parsing PEM certificate and key data. Second, a
 * TLS TestServer picking HTTP/2 or HTTP/1.1 through ALPN and counting how clients leave. Third, a
 * single Connection accepted by hand, whose handshake state and error mapping are driven directly
 * through an io_context. Counter checks compare against a CounterSnapshot taken first, so they
 * hold whatever other tests counted before.
 */
#include <array>
#include <memory>
#include <vector>

#include "service/src/httpd/transport/connection.hpp"
#include "service/src/httpd/transport/tls_settings.hpp"
#include "service/tests/httpd/transport/transport_test_support.hpp"
#include "testsupport/src/temp_dir.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>

namespace zv::service::httpd::transport_testing {
namespace {

class TlsSettingsTest : public ::testing::Test {
 protected:
  zv::testing::TempDir dir_;
  // make_tls_files writes into dir_, which is declared earlier and so exists first.
  TlsFiles files_ = make_tls_files(dir_);
};

TEST_F(TlsSettingsTest, CertificateFileWithoutCertificatesIsRefused) {
  // Empty text, non-PEM text and a PEM holding only a key all give the same message.
  for (const std::string& cert :
       {std::string(), std::string("not pem at all\n"), files_.pkcs1_key_pem}) {
    const auto settings = TlsSettings::from_pem(cert, files_.pkcs1_key_pem);
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().message(), "Certificate file contained no certificates");
  }
}

TEST_F(TlsSettingsTest, KeyFileMustHoldExactlyOnePkcs1RsaKey) {
  const auto pkcs8_only = TlsSettings::from_pem(files_.cert_pem, files_.pkcs8_key_pem);
  ASSERT_FALSE(pkcs8_only);
  // A PKCS#8 key on its own counts as no key at all.
  EXPECT_EQ(pkcs8_only.error().message(), "Key file contained no keys");

  const auto two_rsa =
      TlsSettings::from_pem(files_.cert_pem, files_.pkcs1_key_pem + files_.pkcs1_key_pem);
  ASSERT_FALSE(two_rsa);
  EXPECT_EQ(two_rsa.error().message(), "SSL: key file should only have one section");

  // A PKCS#8 section beside the RSA key does not count.
  EXPECT_TRUE(TlsSettings::from_pem(files_.cert_pem, files_.pkcs8_key_pem + files_.pkcs1_key_pem));
  // Reading the same pair from the written files also succeeds.
  EXPECT_TRUE(TlsSettings::from_files(files_.cert, files_.key));
}

TEST_F(TlsSettingsTest, KeyOfAnotherCertificateIsRefused) {
  zv::testing::TempDir other_dir;
  const TlsFiles other = make_tls_files(other_dir);
  // A key belonging to a different certificate is rejected.
  EXPECT_FALSE(TlsSettings::from_pem(files_.cert_pem, other.pkcs1_key_pem));
}

TEST_F(TlsSettingsTest, UnreadableFilesAreReportedWithTheirPath) {
  const auto missing = TlsSettings::from_files(dir_ / "missing.pem", files_.key);
  ASSERT_FALSE(missing);
  // The error must name the path that could not be read.
  EXPECT_NE(missing.error().message().find("missing.pem"), std::string::npos);
}

class TlsServerTest : public ::testing::Test {
 protected:
  // A fixture constructor cannot use ASSERT, which needs a void function, so bad settings throw
  // instead.
  TlsServerTest() {
    HttpServerOptions options = test_options();
    auto tls = TlsSettings::from_files(files_.cert, files_.key);
    if (!tls) {
      throw std::runtime_error(tls.error().debug());
    }
    options.tls = *tls;
    // server_ is declared last, so it is destroyed before echo_, whose handler it serves.
    server_ = std::make_unique<TestServer>(echo_.handler(), options);
  }

  CurlResponse request(long http_version) {
    // http_version decides which protocols libcurl offers during the handshake.
    return curl({.url = server_->url("/tls?q", true), .http_version = http_version});
  }

  zv::testing::TempDir dir_;
  TlsFiles files_ = make_tls_files(dir_);
  EchoHandler echo_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(TlsServerTest, AlpnChoosesHttp2OrHttp11) {
  const CurlResponse h2 = request(CURL_HTTP_VERSION_2TLS);
  ASSERT_EQ(h2.curl_code, 0) << h2.error;
  EXPECT_EQ(h2.http_version, CURL_HTTP_VERSION_2_0);
  // The same path is requested over both protocols; only x-echo-http2 tells them apart.
  EXPECT_EQ(h2.body, "GET /tls?q\n");
  EXPECT_EQ(h2.headers.at("x-echo-http2"), "true");

  const CurlResponse h1 = request(CURL_HTTP_VERSION_1_1);
  ASSERT_EQ(h1.curl_code, 0) << h1.error;
  EXPECT_EQ(h1.http_version, CURL_HTTP_VERSION_1_1);
  EXPECT_EQ(h1.body, "GET /tls?q\n");
  EXPECT_EQ(h1.headers.at("x-echo-http2"), "false");
}

TEST_F(TlsServerTest, PlainTextOnTheTlsPortFailsOnlyThatConnection) {
  RawSocket plain(server_->port());
  plain.send("GET / HTTP/1.1\r\nHost: test\r\n\r\n");
  // The server must close the plain-text connection, while a proper TLS request on the same port
  // is still served.
  EXPECT_TRUE(plain.wait_closed(5s));
  EXPECT_EQ(request(CURL_HTTP_VERSION_2TLS).status, 200);
}

TEST_F(TlsServerTest, ClientLeavingBeforeTheHandshakeIsClosedWithoutEndOfStream) {
  const CounterSnapshot before;
  { RawSocket client(server_->port()); }
  ASSERT_TRUE(
      wait_until([&] { return http_metrics().closed_connections.get() - before.closed == 1; }));
  EXPECT_EQ(http_metrics().open_connections.get() - before.open, 1u);
  // The connection is counted as opened and closed, but not as an end of stream.
  EXPECT_EQ(http_metrics().eof_connections.get() - before.eof, 0u);
}

TEST_F(TlsServerTest, ClientLeavingAfterItsRequestsIsAnEndOfStream) {
  const CounterSnapshot before;
  {
    CurlClient client;
    const CurlResponse got =
        client.perform({.url = server_->url("/a", true), .http_version = CURL_HTTP_VERSION_1_1});
    ASSERT_EQ(got.status, 200) << got.error;
  }
  ASSERT_TRUE(
      wait_until([&] { return http_metrics().closed_connections.get() - before.closed == 1; }));
  EXPECT_EQ(http_metrics().open_connections.get() - before.open, 1u);
  // A client that finished a request and then disconnected counts as one end of stream.
  EXPECT_EQ(http_metrics().eof_connections.get() - before.eof, 1u);
}

// A connection accepted by hand, to drive its reads and writes directly.
class ConnectionTest : public ::testing::Test {
 protected:
  // The accept is synchronous, so the client must already be connecting, or this blocks.
  std::unique_ptr<Connection> accept(const TlsSettings* tls) {
    Socket socket(io_.get_executor());
    acceptor_.accept(socket);
    return std::make_unique<Connection>(std::move(socket), tls);
  }

  boost::asio::io_context io_;
  // Port 0 on loopback lets the system pick a free port, which port() reads back.
  boost::asio::ip::tcp::acceptor acceptor_{io_, {boost::asio::ip::address_v4::loopback(), 0}};
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
};

TEST_F(ConnectionTest, FailedHandshakeMakesEveryLaterReadAndWriteFail) {
  zv::testing::TempDir dir;
  const TlsFiles files = make_tls_files(dir);
  const auto tls = TlsSettings::from_files(files.cert, files.key);
  ASSERT_TRUE(tls);
  RawSocket client(port());
  // The bytes are sent before the accept, so they are already waiting when the handshake reads.
  client.send("GET / HTTP/1.1\r\nHost: test\r\n\r\n");  // not a TLS client hello
  const auto connection = accept(tls->get());
  EXPECT_EQ(connection->state(), Connection::State::Handshaking);

  std::vector<boost::system::error_code> results;
  std::array<char, 64> buffer{};
  // Each operation starts from the previous one's handler, so all three run in order and io_.run()
  // returns when the chain ends.
  connection->async_read_some(boost::asio::buffer(buffer), [&](auto ec, std::size_t) {
    results.push_back(ec);
    connection->async_read_some(boost::asio::buffer(buffer), [&](auto ec2, std::size_t) {
      results.push_back(ec2);
      connection->async_write(boost::asio::buffer("x", 1),
                              [&](auto ec3, std::size_t) { results.push_back(ec3); });
    });
  });
  io_.run();

  ASSERT_EQ(results.size(), 3u);
  // The first read fails with a nonzero error and moves the connection to Failed.
  EXPECT_TRUE(results[0]);
  EXPECT_EQ(connection->state(), Connection::State::Failed);
  // Later operations fail with a fixed error rather than trying the handshake again.
  EXPECT_EQ(results[1].message(), "This stream already permanently failed to handshake SSL");
  EXPECT_EQ(results[2].message(), "This stream already permanently failed to handshake SSL");
}

TEST_F(ConnectionTest, ErrorsOfClientsGoingAwayAreHarmlessToBothTransports) {
  namespace error = boost::asio::error;
  struct Case {
    boost::system::error_code ec;
    bool harmless;
  };
  // Errors a departing peer produces are harmless; timeouts, buffer exhaustion and unspecified SSL
  // system errors are not.
  const Case cases[] = {
      {error::eof, true},
      {boost::asio::ssl::error::stream_truncated, true},
      {error::connection_reset, true},
      {error::broken_pipe, true},
      {error::operation_aborted, true},
      {handshake_failed_error(), true},  // a client that never spoke TLS, on either protocol
      {error::timed_out, false},
      {error::no_buffer_space, false},
      {boost::asio::ssl::error::unspecified_system_error, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_harmless_connection_error(c.ec), c.harmless) << c.ec.message();
  }
}

TEST_F(ConnectionTest, CountsOpenOnceEndOfStreamOnceAndCloseOnDrop) {
  const CounterSnapshot before;
  // The optional lets the test close the client partway through with reset().
  std::optional<RawSocket> client(port());
  auto connection = accept(nullptr);
  EXPECT_EQ(connection->state(), Connection::State::Plain);
  EXPECT_EQ(http_metrics().open_connections.get() - before.open, 1u);
  // Closing the client before reading makes the first read end with eof.
  client.reset();

  std::array<char, 64> buffer{};
  int reads = 0;
  connection->async_read_some(boost::asio::buffer(buffer), [&](auto ec, std::size_t) {
    EXPECT_EQ(ec, boost::asio::error::eof);
    ++reads;
    // A second read after eof must still run its handler.
    connection->async_read_some(boost::asio::buffer(buffer), [&](auto, std::size_t) { ++reads; });
  });
  io_.run();
  EXPECT_EQ(reads, 2);
  // Two reads, but end of stream is counted once.
  EXPECT_EQ(http_metrics().eof_connections.get() - before.eof, 1u);
  EXPECT_EQ(http_metrics().closed_connections.get() - before.closed, 0u);
  connection.reset();
  // A connection is counted as closed only when the Connection object is destroyed.
  EXPECT_EQ(http_metrics().closed_connections.get() - before.closed, 1u);
}

}  // namespace
}  // namespace zv::service::httpd::transport_testing
