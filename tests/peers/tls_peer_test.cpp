// nginx with TLS, over HTTP/2 and over HTTP/1.1, in front of the loopback test server. Its
// certificates come from a CA made for the run, which only the vantor process under test trusts:
// inside a private mount namespace, /etc/ssl/certs is replaced by a directory that holds that CA
// alone, or, without one, the variables that name trusted certificates (CURL_CA_BUNDLE,
// SSL_CERT_FILE, SSL_CERT_DIR) point at it. Every command's output through nginx must equal its
// output against the server directly.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>

#include "peers/peer_support.h"
#include "support/http_server.h"

namespace vantor::peers {
namespace {

using testing::HttpServer;
using testing::RecordedRequest;
using testing::Reply;

// The debug case searches the command's output for this exact text, so the body must reach the
// dump byte for byte.
const std::string kUploads =
    R"({"success":true,"message":"2 uploads","code":200,"uploads":[)"
    R"({"id":"b2","description":"second","expire":"1d","context":"ctx",)"
    R"("uploaded":"2023-10-02T08:00:00Z","file":"b.txt","url":"http://x/b2"},)"
    R"({"id":"a1","description":"first","expire":"asap","context":"ctx",)"
    R"("uploaded":"2023-10-01T11:47:23Z","file":"a.txt","url":"http://x/a1"}]})";
const std::string kOneUpload = R"({"success":true,"uploads":[{"id":"a1","description":"first",)"
                               R"("expire":"asap","context":"ctx","uploaded":)"
                               R"("2023-10-01T11:47:23Z","file":"a.txt","url":"http://x/a1"}]})";
const std::string kFileBody = "the file's content\n";

// Keeps no state and matches method and target exactly, so the direct run and the run through
// nginx get the same reply. A target that the proxy altered would fall through to the 404 and fail
// the case.
Reply Answer(const RecordedRequest& request) {
  if (request.Method == "GET" && request.Target == "/api/uploads")
    return Reply::Json(200, kUploads);
  if (request.Method == "GET" && request.Target == "/api/uploads/a1")
    return Reply::Json(200, kOneUpload);
  if (request.Method == "POST" && request.Target == "/api/uploads")
    return Reply::Json(200, kOneUpload);
  if (request.Method == "GET" && request.Target == "/api/uploads/a1/file") {
    Reply reply = Reply::Text(200, kFileBody, "application/octet-stream");
    // The quoted name holds a space; the download case expects the file to be saved as
    // report7.pdf, without it.
    reply.Headers.emplace_back("Content-Disposition", R"(attachment; filename="report 7.pdf")");
    return reply;
  }
  return Reply::Json(404, R"({"success":false,"message":"no such thing"})");
}

// nginx, the CA and the namespace, shared by the cases of this suite.
class TlsPeer : public ::testing::Test {
 protected:
  // GoogleTest runs this before the first case of TlsPeer and again for TlsCaVariables, which
  // inherits it, so each suite gets its own CA, ports and servers. It asserts nothing itself: a
  // missing tool goes to `skip_`, a missing namespace to `namespace_skip_` and a failed step to
  // `setup_error_`, and SetUp turns these into a skip or a failure.
  static void SetUpTestSuite() {
    if (!Executable("/usr/sbin/nginx")) {
      skip_ = "nginx is not installed (scripts/install-deps.sh installs it)";
      return;
    }
    if (!Executable("/usr/bin/openssl")) {
      skip_ = "openssl is not installed";
      return;
    }
    // No return here, unlike in the two checks above: TlsCaVariables can run without a namespace.
    namespace_skip_ = NamespaceUnavailable();
    dir_ = new TempDir();
    const fs::path& d = dir_->path();
    ThrowawayCa ca(d);
    std::string err = ca.error();
    if (err.empty()) err = ca.Leaf("loopback", "IP:127.0.0.1,DNS:localhost");
    // Same CA, but the name matches neither the loopback address nor localhost, so a client that
    // trusts the CA can refuse it for its name alone.
    if (err.empty()) err = ca.Leaf("elsewhere", "DNS:elsewhere.vantor.test");
    if (err.empty()) err = ca.MakeStore(d / "store");
    if (!err.empty()) {
      setup_error_ = err;
      return;
    }
    // Started before the configuration is written, since its port goes into the proxy_pass line.
    backend_ = new HttpServer(Answer, std::chrono::minutes(5));
    h2_port_ = FreePort();
    h1_port_ = FreePort();
    wrong_port_ = FreePort();
    // In a fmt string a doubled brace stands for one brace, while the single pair takes the port.
    // proxy_pass has no path after the port, so nginx hands on the request target unchanged, as
    // Answer needs. With both kinds of buffering off, bodies stream through instead of being
    // gathered in nginx first.
    const std::string proxy = fmt::format(
        "    location / {{\n"
        "      proxy_pass http://127.0.0.1:{};\n"
        "      proxy_http_version 1.1;\n"
        "      proxy_request_buffering off;\n"
        "      proxy_buffering off;\n"
        "    }}\n",
        backend_->port());
    // The three servers share the proxy block and differ in port, protocols and certificate. "ssl
    // http2" lets the client negotiate HTTP/2, plain "ssl" leaves HTTP/1.1; "loopback" selects
    // loopback.crt and loopback.key in the run's directory.
    const auto server = [&](int port, const char* protocols, const char* cert) {
      return fmt::format(
          "  server {{\n"
          "    listen 127.0.0.1:{} {};\n"
          "    ssl_certificate {}/{}.crt;\n"
          "    ssl_certificate_key {}/{}.key;\n"
          "{}"
          "  }}\n",
          port, protocols, d.string(), cert, d.string(), cert, proxy);
    };
    // nginx runs as one foreground process, so the one that Daemon starts is the whole of it.
    // Logs, pid and temporary files stay under the run's directory, so these need no writable
    // system path. The log format gives lines such as "PORT HTTP/2.0 GET /api/uploads 200", which
    // the list case searches for; change both together. The last doubled brace closes the http
    // block after the three servers.
    dir_->Write("nginx.conf",
                fmt::format("daemon off;\nmaster_process off;\nworker_processes 1;\n"
                            "error_log {0}/error.log info;\npid {0}/nginx.pid;\n"
                            "events {{ worker_connections 64; }}\n"
                            "http {{\n"
                            "  log_format peer '$server_port $server_protocol $request_method "
                            "$request_uri $status';\n"
                            "  access_log {0}/access.log peer;\n"
                            "  client_body_temp_path {0}/body;\n  proxy_temp_path {0}/proxy;\n"
                            "  fastcgi_temp_path {0}/fastcgi;\n  uwsgi_temp_path {0}/uwsgi;\n"
                            "  scgi_temp_path {0}/scgi;\n  client_max_body_size 0;\n"
                            "{1}{2}{3}}}\n",
                            d.string(), server(h2_port_, "ssl http2", "loopback"),
                            server(h1_port_, "ssl", "loopback"),
                            server(wrong_port_, "ssl http2", "elsewhere")));
    nginx_ = new Daemon({"/usr/sbin/nginx", "-p", d.string(), "-e", (d / "error.log").string(),
                         "-c", (d / "nginx.conf").string()},
                        d / "nginx.out");
    // Waiting here keeps the cases from connecting too early. On a failure the message holds both
    // nginx's own output and its error log, as the reason may be in either.
    for (const int port : {h2_port_, h1_port_, wrong_port_}) {
      if (!nginx_->AwaitPort(port)) {
        setup_error_ = "nginx did not start: " + Slurp(d / "nginx.out") + Slurp(d / "error.log");
        return;
      }
    }
  }

  // nginx goes first because it forwards to the backend and writes into the directory. The
  // pointers may be null after an early return, which delete accepts, and they are cleared so that
  // nothing stale is left for the next suite.
  static void TearDownTestSuite() {
    delete nginx_;
    delete backend_;
    delete dir_;
    nginx_ = nullptr;
    backend_ = nullptr;
    dir_ = nullptr;
  }

  // A skip or a failed assertion here keeps the case's body from running, so the bodies may use
  // `dir_`, `backend_` and `nginx_` without a null check.
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    if (!namespace_skip_.empty()) GTEST_SKIP() << namespace_skip_;
    ASSERT_EQ(setup_error_, "");
  }

  // Runs vantor with `args` in `work`, trusting only the throwaway CA (in the namespace), or, not
  // `trusted`, the system's roots and what the variables in `extra` name.
  static testsupport::ProcessResult Run(const std::string& endpoint, std::vector<std::string> args,
                                        const fs::path& work, bool trusted = true,
                                        const testsupport::EnvironmentChanges& extra = {}) {
    std::vector<std::string> command{VANTOR_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    testsupport::ProcessOptions options;
    if (trusted) {
      options = InNamespace(dir_->path() / "store", "/etc/ssl/certs", command);
    } else {
      options.Args = args;
      options.Environment["PATH"] = "/usr/bin:/bin";
    }
    // These come after the branch because InNamespace's result replaces the whole of `options`;
    // set earlier, they would be lost in the trusted case.
    options.Environment["HOME"] = work.string();
    options.Environment["TZ"] = "UTC";
    options.Environment["VANTOR_ENDPOINT"] = endpoint;
    options.Environment["VANTOR_RETRIES"] = "0";
    options.WorkingDirectory = work.string();
    options.Timeout = std::chrono::seconds(60);
    // Applied last, so a case's own variables win over the settings above.
    for (const auto& [name, value] : extra) options.Environment[name] = value;
    return testsupport::RunProcess(options);
  }

  static std::string Endpoint(int port) { return fmt::format("https://127.0.0.1:{}/api", port); }
  static std::string Direct() { return backend_->url() + "/api"; }
  static std::string AccessLog() { return Slurp(dir_->path() / "access.log"); }

  static inline std::string skip_;
  static inline std::string namespace_skip_;
  static inline std::string setup_error_;
  static inline TempDir* dir_ = nullptr;
  static inline HttpServer* backend_ = nullptr;
  static inline Daemon* nginx_ = nullptr;
  static inline int h2_port_ = 0;
  static inline int h1_port_ = 0;
  static inline int wrong_port_ = 0;
};

TEST_F(TlsPeer, ListAndDescribeThroughNginxMatchTheDirectOutput) {
  for (const auto& [protocol, port] : {std::pair{"HTTP/2.0", h2_port_}, {"HTTP/1.1", h1_port_}}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list"}, {"describe", "a1"}}) {
      SCOPED_TRACE(fmt::format("{} {}", protocol, args[0]));
      TempDir work;
      const auto direct = Run(Direct(), args, work.path(), false);
      ASSERT_EQ(direct.Status, 0) << direct.Err;
      // Counted after the direct run, so requests[seen - 1] is that run's request and the one
      // through nginx lands at index `seen`. If the direct request was the first of all, `seen` is
      // 1 and the two sit at 0 and 1.
      const std::size_t seen = backend_->requests().size();
      const auto r = Run(Endpoint(port), args, work.path());
      EXPECT_EQ(r.Status, 0) << r.Err;
      EXPECT_EQ(r.Err, "");
      EXPECT_EQ(r.Out, direct.Out);
      // The request reached the server through nginx, with the same body (the list filter).
      const auto requests = backend_->requests();
      ASSERT_EQ(requests.size(), seen + 1);
      EXPECT_EQ(requests.back().Body, requests[seen - 1].Body);
      EXPECT_EQ(requests.back().Target, requests[seen - 1].Target);
      // The log line proves which protocol was negotiated; the command's output is the same for
      // both.
      EXPECT_NE(
          AccessLog().find(fmt::format("{} {} GET {} 200", port, protocol, requests.back().Target)),
          std::string::npos)
          << AccessLog();
    }
  }
}

TEST_F(TlsPeer, DebugDumpOfAnHttp2ExchangeShowsOneLinePerHeaderField) {
  TempDir work;
  const auto r = Run(Endpoint(h2_port_), {"-d", "list"}, work.path());
  EXPECT_EQ(r.Status, 0) << r.Err;
  // The answer's header block, one field a line as HTTP/2 carries them (names in lower case).
  EXPECT_NE(r.Out.find("content-type: application/json; charset=utf-8\r\n"), std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("HTTP/2 200"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("user-agent: vantor-"), std::string::npos) << r.Out;
  // The body as read, and the trace of a TLS connection.
  EXPECT_NE(r.Out.find(kUploads), std::string::npos);
  // Both checks are needed: the second one alone would also pass if the label were missing.
  EXPECT_NE(r.Out.find("TLSHandshakeTime  : "), std::string::npos);
  EXPECT_EQ(r.Out.find("TLSHandshakeTime  : 0s\n"), std::string::npos) << "a handshake took place";
}

TEST_F(TlsPeer, UploadWithAndWithoutTheBarThroughNginx) {
  for (const auto& [protocol, port] : {std::pair{"HTTP/2.0", h2_port_}, {"HTTP/1.1", h1_port_}}) {
    for (const bool silent : {true, false}) {
      SCOPED_TRACE(fmt::format("{} {}", protocol, silent ? "silent" : "with the bar"));
      TempDir work;
      work.Write("notes.txt", std::string(300000, 'n'));
      std::vector<std::string> args{"upload", "notes.txt"};
      if (silent) args.insert(args.begin(), "-s");
      const auto direct = Run(Direct(), args, work.path(), false);
      ASSERT_EQ(direct.Status, 0) << direct.Err;
      const RecordedRequest sent_direct = backend_->requests().back();
      const auto r = Run(Endpoint(port), args, work.path());
      EXPECT_EQ(r.Status, 0) << r.Err;
      EXPECT_EQ(r.Out, direct.Out);
      const RecordedRequest through = backend_->requests().back();
      ASSERT_EQ(through.Method, "POST");
      // The multipart body arrives whole; only its boundary differs from run to run.
      const auto boundary = [](const RecordedRequest& request) {
        // The 9 skips "boundary=" itself: "multipart/form-data; boundary=abc" gives "abc". The
        // parameter must come last in the header, as the whole rest of the value is taken.
        const std::string type = request.Header("Content-Type");
        return type.substr(type.find("boundary=") + 9);
      };
      std::string expected = sent_direct.Body;
      // After a replacement the search resumes at the start of the new text, so the loop relies on
      // the two boundaries being different; an equal one would be found at the same place again.
      for (std::size_t at = 0;
           (at = expected.find(boundary(sent_direct), at)) != std::string::npos;)
        expected.replace(at, boundary(sent_direct).size(), boundary(through));
      // Sizes are compared first and the bodies through EXPECT_TRUE, because EXPECT_EQ would print
      // some 300000 bytes twice on a failure.
      EXPECT_EQ(through.Body.size(), expected.size());
      EXPECT_TRUE(through.Body == expected);
      // The bar is written to standard error, so standard output can still be compared with the
      // direct run.
      if (!silent) {
        EXPECT_NE(r.Err.find("100%"), std::string::npos) << r.Err;
      }
    }
  }
}

TEST_F(TlsPeer, DownloadThroughNginx) {
  for (const int port : {h2_port_, h1_port_}) {
    SCOPED_TRACE(port);
    TempDir work;
    const auto r = Run(Endpoint(port), {"-s", "download", "a1"}, work.path());
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "a1 successfully downloaded to file report7.pdf.");
    EXPECT_EQ(Slurp(work.path() / "report7.pdf"), kFileBody);
    EXPECT_FALSE(fs::exists(work.path() / "a1"));
  }
}

TEST_F(TlsPeer, CertificateForAnotherHostNameIsRefused) {
  TempDir work;
  const std::size_t seen = backend_->requests().size();
  const auto r = Run(Endpoint(wrong_port_), {"list"}, work.path());
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(
      r.Err.starts_with(fmt::format("Error: Get \"{}/uploads\": tls: ", Endpoint(wrong_port_))))
      << r.Err;
  EXPECT_NE(r.Err.find("host name"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Out, "");
  // The count must not move: the refusal comes in the handshake, before nginx has a request to
  // forward.
  EXPECT_EQ(backend_->requests().size(), seen);
}

// Same port and certificate as in the list case, which succeeds with the CA in place. Only the
// trust differs, so this shows that the other passes depend on the CA.
TEST_F(TlsPeer, ThrowawayCaIsTrustedOnlyInsideTheNamespace) {
  TempDir work;
  const std::size_t seen = backend_->requests().size();
  const auto r = Run(Endpoint(h2_port_), {"list"}, work.path(), false);
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(
      r.Err.starts_with(fmt::format("Error: Get \"{}/uploads\": tls: ", Endpoint(h2_port_))))
      << r.Err;
  EXPECT_NE(r.Err.find("certificate"), std::string::npos) << r.Err;
  EXPECT_EQ(backend_->requests().size(), seen);
}

// The same nginx, trusted through the variables alone: no namespace is needed.
class TlsCaVariables : public TlsPeer {
 protected:
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_EQ(setup_error_, "");
  }
};

TEST_F(TlsCaVariables, NameTheTrustedCertificatesAsForCurlAndOpenSsl) {
  const std::string ca = (dir_->path() / "ca.crt").string();
  const std::string store = (dir_->path() / "store").string();  // hashed names
  const std::string missing = (dir_->path() / "no-such.pem").string();
  // A readable bundle that vouches for nothing here (a leaf certificate is no authority).
  const std::string useless = (dir_->path() / "elsewhere.crt").string();
  struct Case {
    const char* Name;
    testsupport::EnvironmentChanges Env;
    bool Trusted;
  };
  // Read in order, the cases fix the precedence: CURL_CA_BUNDLE, if not empty, is used alone. With
  // `ca` there, the missing SSL_CERT_FILE does no harm, though it is an error by itself in the
  // last check below; with `useless` there, a good file or directory does not help.
  const std::vector<Case> cases = {
      {"a bundle file", {{"SSL_CERT_FILE", ca}}, true},
      {"a directory", {{"SSL_CERT_DIR", store}}, true},
      {"curl's bundle", {{"CURL_CA_BUNDLE", ca}}, true},
      {"curl's bundle comes first", {{"CURL_CA_BUNDLE", ca}, {"SSL_CERT_FILE", missing}}, true},
      {"and leaves the bundle file aside",
       {{"CURL_CA_BUNDLE", useless}, {"SSL_CERT_FILE", ca}},
       false},
      {"and the directory", {{"CURL_CA_BUNDLE", useless}, {"SSL_CERT_DIR", store}}, false},
      {"empty counts as unset", {{"CURL_CA_BUNDLE", ""}, {"SSL_CERT_FILE", ca}}, true},
      {"empty everywhere: the system's roots",
       {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir work;
    const std::size_t seen = backend_->requests().size();
    const auto r = Run(Endpoint(h1_port_), {"list"}, work.path(), false, c.Env);
    if (c.Trusted) {
      EXPECT_EQ(r.Status, 0) << r.Err;
      EXPECT_EQ(r.Err, "");
      EXPECT_EQ(r.Out, Run(Direct(), {"list"}, work.path(), false).Out);
    } else {
      EXPECT_EQ(r.Status, 1);
      EXPECT_TRUE(
          r.Err.starts_with(fmt::format("Error: Get \"{}/uploads\": tls: ", Endpoint(h1_port_))))
          << r.Err;
      EXPECT_NE(r.Err.find("certificate"), std::string::npos) << r.Err;
      EXPECT_EQ(backend_->requests().size(), seen);
    }
  }
  // A bundle that cannot be read is named.
  TempDir work;
  const auto r =
      Run(Endpoint(h2_port_), {"list"}, work.path(), false, {{"SSL_CERT_FILE", missing}});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find(missing), std::string::npos) << r.Err;
}

}  // namespace
}  // namespace vantor::peers
