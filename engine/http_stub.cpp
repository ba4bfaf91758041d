// Placeholder until the curl client lands; replaced by http.cpp.
#include "engine/http.h"
namespace engine {
struct HttpClient::Impl {};
HttpClient::HttpClient() = default;
HttpClient::~HttpClient() = default;
std::shared_ptr<HttpRequest> HttpClient::get(const std::string&, const HttpOptions&) { return nullptr; }
void HttpClient::cancel(const std::shared_ptr<HttpRequest>&) {}
void HttpClient::poll() {}
size_t HttpClient::in_flight() const { return 0; }
HttpResponse http_get_blocking(const std::string&, const HttpOptions&) { return {}; }
}  // namespace engine
