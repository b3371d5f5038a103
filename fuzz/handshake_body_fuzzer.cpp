// Fuzzes the body of the unauthenticated handshake (POST service) through the handshake
// handler: the body reader, the action and HMAC checks (with the real descriptor's HMAC check)
// and the choice of the URL the service logs in to. The stand-in service lets every HMAC pass,
// so that the rest runs, and records the login: a query server announced at 0.0.0.0 is logged
// in to at 127.0.0.1, and every other URL as announced.

#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_targets.hpp"
#include "service/src/api/ombrexd_handshake.hpp"
#include "service/src/descriptor/descriptor.hpp"
#include "service/src/httpd/routing/json_body.hpp"

namespace {

using namespace zv::service;

// HandshakeService: the service as the handshake sees it, with nothing behind it but a
// descriptor.
class HandshakeService final : public CommonServiceOps {
 public:
  bool validate_hmac(std::string_view nonce, std::string_view hmac) const override {
    (void)descriptor().valid_hmac(nonce, hmac);
    return true;
  }
  bool auto_login() const override { return true; }
  zv::Result<void> perform_login(const zv::utils::Url& url, const zv::utils::Url&) override {
    login_url = url;
    return {};
  }
  zv::Result<zv::client::ConfigData> fetch_ombrexd_config(const zv::utils::Url&,
                                                          std::string_view) const override {
    return zv::fail("not in the handshake");
  }
  std::optional<std::string> get_cluster_token() const override { return std::nullopt; }
  bool is_cluster_coordinator() const override { return false; }
  std::optional<MogMaintainerSnapshot> prepare_mog_maintainer_snapshot() const override {
    return std::nullopt;
  }
  std::shared_ptr<ClusterSynchronizer> get_cluster_synchronizer() const override { return nullptr; }
  NodeList get_all_nodes() const override { return nullptr; }
  zv::client::OmbrexdSessionCache clone_session_cache() const override { return {}; }
  bool is_allowed_location(const zv::utils::Url&) const override { return false; }

  std::optional<zv::utils::Url> login_url;

 private:
  static const Descriptor& descriptor() {
    static const Descriptor instance =
        *Descriptor::from_file({.name = "alerts",
                                .server = "http://127.0.0.1:6456",
                                .secret = "a shared secret of thirty chars",
                                .resource = "/api/alerts"});
    return instance;
  }
};

// The login URL is the announced one, with 127.0.0.1 for a host of 0.0.0.0.
bool logged_in_where_announced(const zv::utils::Url& login, const ServiceRequest& request) {
  const zv::utils::Url& announced = request.service_to_ombrexd_url.value_or(request.url);
  if (announced.host() != "0.0.0.0") {
    return login == announced;
  }
  return login.host() == "127.0.0.1" && login.scheme() == announced.scheme() &&
         login.port() == announced.port() && login.path() == announced.path() &&
         login.query() == announced.query();
}

}  // namespace

void zv::fuzz::fuzz_handshake_body(std::string_view input) {
  httpd::HttpRequest http_request;
  http_request.body = input;
  const auto request = httpd::read_json_request(http_request, ServiceRequest::read);
  if (!request) {
    return;
  }
  HandshakeService service;
  const auto answer = handle_sync(service, *request);
  if (request->action != "register") {
    if (answer || service.login_url) {
      property_failed("a handshake that does not register logged in", request->action);
    }
    return;
  }
  if (!answer || !service.login_url) {
    property_failed("a registering handshake did not log in", "");
  }
  if (!logged_in_where_announced(*service.login_url, *request)) {
    property_failed("the handshake logged in elsewhere", service.login_url->str());
  }
}
