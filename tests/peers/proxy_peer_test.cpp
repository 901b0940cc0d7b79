// tinyproxy as the proxy named by HTTP_PROXY or http_proxy, for a destination that is not
// loopback by name: uploads.vantor.test, which only a private /etc/hosts (bind-mounted in a mount
// namespace, with the proxy started inside it too) maps to 127.0.0.1.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "peers/peer_support.h"
#include "support/http_server.h"

namespace vantor::peers {
namespace {

using testing::HttpServer;
using testing::Reply;

constexpr const char* kHost = "uploads.vantor.test";

// Mounts $1 over /etc/hosts, starts tinyproxy with the configuration $2 (log $3) and waits for
// its port $4, runs the rest, and stops the proxy again.
constexpr const char* kProxyThenRun = R"(
mount --bind "$1" /etc/hosts || exit 125
timeout -s TERM 60 tinyproxy -d -c "$2" >"$3" 2>&1 &
proxy=$!
for i in $(seq 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$4") 2>/dev/null && break
  sleep 0.05
done
shift 4
"$@"
status=$?
kill "$proxy" 2>/dev/null
wait "$proxy" 2>/dev/null
exit $status
)";

TEST(ProxyPeer, NamedDestinationIsReachedThroughTinyproxy) {
  if (!Executable("/usr/bin/tinyproxy"))
    GTEST_SKIP() << "tinyproxy is not installed (scripts/install-deps.sh installs it)";
  if (const std::string why = NamespaceUnavailable(); !why.empty()) GTEST_SKIP() << why;

  const std::string listing = R"({"success":true,"message":"through","uploads":[)"
                              R"({"id":"a1","description":"first","expire":"asap",)"
                              R"("context":"ctx","uploaded":"2023-10-01T11:47:23Z",)"
                              R"("file":"a.txt","url":"http://x/a1"}]})";
  HttpServer backend(std::vector<Reply>{Reply::Json(200, listing)});
  TempDir dir;
  const int proxy_port = FreePort();
  dir.Write("hosts", fmt::format("127.0.0.1 localhost\n127.0.0.1 {}\n", kHost));
  dir.Write("tinyproxy.conf", fmt::format("Port {}\nListen 127.0.0.1\nTimeout 30\nMaxClients 8\n"
                                          "LogLevel Info\nViaProxyName \"vantor-test-proxy\"\n",
                                          proxy_port));
  const std::string endpoint = fmt::format("http://{}:{}/api", kHost, backend.port());

  // The expected output: the same command against the server directly.
  const auto direct = testsupport::RunProcess([&] {
    testsupport::ProcessOptions options;
    options.Args = {"list"};
    options.Environment = {{"HOME", dir.path().string()},
                           {"TZ", "UTC"},
                           {"VANTOR_ENDPOINT", backend.url() + "/api"},
                           {"VANTOR_RETRIES", "0"}};
    return options;
  }());
  ASSERT_EQ(direct.Status, 0) << direct.Err;

  for (const char* variable : {"HTTP_PROXY", "http_proxy"}) {
    SCOPED_TRACE(variable);
    const std::size_t seen = backend.requests().size();
    testsupport::ProcessOptions options;
    options.Program = "/usr/bin/unshare";
    options.Args = {"--mount",
                    "--propagation",
                    "private",
                    "/bin/bash",
                    "-c",
                    kProxyThenRun,
                    "bash",
                    (dir.path() / "hosts").string(),
                    (dir.path() / "tinyproxy.conf").string(),
                    (dir.path() / "tinyproxy.log").string(),
                    std::to_string(proxy_port),
                    VANTOR_BINARY,
                    "list"};
    if (::geteuid() != 0) options.Args.insert(options.Args.begin(), "--map-root-user");
    options.Environment = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                           {"HOME", dir.path().string()},
                           {"TZ", "UTC"},
                           {"VANTOR_ENDPOINT", endpoint},
                           {"VANTOR_RETRIES", "0"},
                           {"VANTOR_APIKEY", "proxied-key"},
                           {variable, fmt::format("http://127.0.0.1:{}", proxy_port)}};
    options.Timeout = std::chrono::seconds(60);
    const auto r = testsupport::RunProcess(options);
    EXPECT_EQ(r.Status, 0) << r.Err << Slurp(dir.path() / "tinyproxy.log");
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out, direct.Out);
    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), seen + 1) << Slurp(dir.path() / "tinyproxy.log");
    const auto& request = requests.back();
    // It came through the proxy, for the named host, with the key for that host.
    EXPECT_NE(request.Header("Via").find("vantor-test-proxy"), std::string::npos) << request.Head;
    EXPECT_EQ(request.Header("Host"), fmt::format("{}:{}", kHost, backend.port()));
    EXPECT_EQ(request.Target, "/api/uploads");
    EXPECT_EQ(request.Header("Authorization"), "Bearer proxied-key");
    EXPECT_EQ(request.Body, requests[0].Body);
  }
}

}  // namespace
}  // namespace vantor::peers
