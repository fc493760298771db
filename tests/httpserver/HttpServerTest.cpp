// The server against real sockets: each bad-input class answered with its
// status and JSON code while good requests pass with the token's role.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "TestServer.h"
#include "hostkit/ExitCodes.h"

namespace zarvik::http::test {
namespace {

using nlohmann::json;

ServerSettings SmallLimits() {
    ServerSettings settings;
    settings.listen = "127.0.0.1:0";
    settings.limits.maxConnections = 3;
    settings.limits.maxBodyBytes = 1024;
    settings.limits.maxHeaderBytes = 2048;
    settings.limits.clientTimeoutSeconds = 1;
    return settings;
}

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteTokenFile(dir.path / "tokens", 0600);
        server = StartEchoServer(SmallLimits(), dir.path / "tokens");
        ASSERT_GT(server->Port(), 0);
    }
    ScratchDir dir;
    std::unique_ptr<HttpServer> server;
};

std::string Get(const std::string& target, const std::string& headers) {
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + headers + "\r\n";
}
const std::string kReadAuth = std::string("Authorization: Bearer ") + kReadToken + "\r\n";
const std::string kControlAuth = std::string("Authorization: Bearer ") + kControlToken + "\r\n";

struct Case {
    const char* name;
    std::string request;
    int status;
    std::string code;  // the error's code, or the role the handler saw
};

TEST_F(HttpServerTest, EachRequestClassGetsItsAnswer) {
    const std::string bigBody(2000, 'x');
    std::string chunked = "POST /api HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + kControlAuth +
                          "Transfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 3; ++i) chunked += "200\r\n" + std::string(512, 'y') + "\r\n";
    chunked += "0\r\n\r\n";
    const Case cases[] = {
        {"read token", Get("/api/v1/pumps?x=1", kReadAuth), 200, "read"},
        {"control token", Get("/api/v1/pumps", kControlAuth), 200, "control"},
        {"bearer in other case", Get("/a", std::string("Authorization: bearer ") + kReadToken + "\r\n"), 200, "read"},
        {"no token", Get("/api/v1/pumps", ""), 401, "unauthorized"},
        {"basic scheme", Get("/api/v1/pumps", "Authorization: Basic dXNlcjpwYXNz\r\n"), 401, "unauthorized"},
        {"bearer without token", Get("/api/v1/pumps", "Authorization: Bearer \r\n"), 401, "unauthorized"},
        {"wrong token", Get("/api/v1/pumps", "Authorization: Bearer read-token-0123456789abcdeX\r\n"), 401,
         "unauthorized"},
        {"token prefix", Get("/api/v1/pumps", "Authorization: Bearer read-token-0123456789abcde\r\n"), 401,
         "unauthorized"},
        {"token longer", Get("/api/v1/pumps", kReadAuth.substr(0, kReadAuth.size() - 2) + "0\r\n"), 401,
         "unauthorized"},
        {"declared body too large",
         "POST /api HTTP/1.1\r\nHost: localhost\r\n" + kControlAuth + "Content-Length: 2000\r\n\r\n" + bigBody, 413,
         "payload_too_large"},
        {"counted body too large", chunked, 413, "payload_too_large"},
        {"headers too large", Get("/api", kReadAuth + "X-Padding: " + std::string(3000, 'p') + "\r\n"), 431,
         "headers_too_large"},
        {"bad escape in path", Get("/api/%zz", kReadAuth), 400, "bad_request"},
        {"NUL in path", Get("/api/%00x", kReadAuth), 400, "bad_request"},
        {"control character in path", Get("/api/%1b[2J", kReadAuth), 400, "bad_request"},
        {"absolute target", Get("http://localhost/api", kReadAuth), 400, "bad_request"},
        {"HTTP/1.1 without Host", "GET /api HTTP/1.1\r\n" + kReadAuth + "\r\n", 400, "bad_request"},
        {"HTTP/1.0 without Host", "GET /api HTTP/1.0\r\n" + kReadAuth + "\r\n", 200, "read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string response = RawRequest(server->Port(), c.request);
        ASSERT_EQ(StatusOf(response), c.status) << response;
        const json body = json::parse(BodyOf(response), nullptr, false);
        ASSERT_TRUE(body.is_object()) << response;
        EXPECT_EQ(body.value(c.status == 200 ? "role" : "code", ""), c.code) << response;
        if (c.status == 401) {
            EXPECT_NE(response.find("WWW-Authenticate: Bearer"), std::string::npos) << response;
        }
        if (c.status != 200) {
            EXPECT_FALSE(body.value("message", "").empty()) << response;
        }
    }
}

TEST_F(HttpServerTest, HandlerGetsDecodedPathRawQueryAndBody) {
    const std::string response =
        RawRequest(server->Port(), "POST /api/%D0%90%20b?q=%41&x HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
                                       kControlAuth + "Content-Length: 5\r\n\r\nhello");
    ASSERT_EQ(StatusOf(response), 200) << response;
    const json body = json::parse(BodyOf(response));
    EXPECT_EQ(body["method"], "POST");
    EXPECT_EQ(body["path"], "/api/\xD0\x90 b");
    EXPECT_EQ(body["query"], "q=%41&x");
    EXPECT_EQ(body["body"], "hello");
    EXPECT_EQ(body["remote"].get<std::string>().rfind("127.0.0.1:", 0), 0U);
}

TEST_F(HttpServerTest, ConnectionsBeyondTheCapAre503UntilOneCloses) {
    const std::string keepAlive = "GET /a HTTP/1.1\r\nHost: localhost\r\n" + kReadAuth + "\r\n";
    int held[3];
    for (int& fd : held) {
        fd = Connect(server->Port());
        ASSERT_EQ(StatusOf(Exchange(fd, keepAlive)), 200);  // answered: the server counts it
    }
    const std::string refused = RawRequest(server->Port(), Get("/a", kReadAuth));
    EXPECT_EQ(StatusOf(refused), 503) << refused;
    EXPECT_EQ(json::parse(BodyOf(refused), nullptr, false).value("code", ""), "too_many_connections");
    ::close(held[0]);
    // The closed connection is counted off by the server's thread; wait for it.
    int status = 0;
    for (int i = 0; i < 50 && status != 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        status = StatusOf(RawRequest(server->Port(), Get("/a", kReadAuth)));
    }
    EXPECT_EQ(status, 200);
    ::close(held[1]);
    ::close(held[2]);
}

TEST_F(HttpServerTest, StalledClientIsDroppedWhileOthersAreServed) {
    const int slow = Connect(server->Port());
    ASSERT_GE(slow, 0);
    const std::string partial = "GET /a HTTP/1.1\r\nHost: local";
    ASSERT_EQ(::send(slow, partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(partial.size()));
    EXPECT_EQ(StatusOf(RawRequest(server->Port(), Get("/a", kReadAuth))), 200);
    // The server closes it after its 1 s timeout; the read times out after 5 s if not.
    char byte = 0;
    EXPECT_EQ(::recv(slow, &byte, 1, 0), 0);
    ::close(slow);
}

TEST_F(HttpServerTest, ClientTricklingItsRequestIsDropped) {
    const int slow = Connect(server->Port());
    ASSERT_GE(slow, 0);
    const std::string head = "GET /a HTTP/1.1\r\nHost: localhost\r\nX-Slow: ";
    ASSERT_EQ(::send(slow, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    // A byte every 100 ms: never idle for the 1 s timeout, never a whole request.
    bool dropped = false;
    for (int i = 0; i < 60 && !dropped; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pollfd readable{slow, POLLIN, 0};
        char byte = 0;
        dropped = ::send(slow, "x", 1, MSG_NOSIGNAL) != 1 ||
                  (::poll(&readable, 1, 0) == 1 && ::recv(slow, &byte, 1, MSG_DONTWAIT) <= 0);
    }
    EXPECT_TRUE(dropped);
    ::close(slow);
}

void MakeCertificate(const std::filesystem::path& dir) {
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(HttpServerTls, RoundTripWithTheConfiguredCertificate) {
    ScratchDir dir;
    MakeCertificate(dir.path);
    WriteTokenFile(dir.path / "tokens", 0600);
    ServerSettings settings;
    settings.listen = "127.0.0.1:0";
    settings.certificate = (dir.path / "cert.pem").string();
    settings.key = (dir.path / "key.pem").string();
    const auto server = StartEchoServer(settings, dir.path / "tokens");
    const std::string url = "https://127.0.0.1:" + std::to_string(server->Port()) + "/tls";
    const CurlReply reply = CurlGet(url, (dir.path / "cert.pem").string());
    ASSERT_EQ(reply.status, 200) << reply.error;
    EXPECT_EQ(json::parse(reply.body)["path"], "/tls");
    // Plain HTTP on the TLS port gets no answer.
    EXPECT_EQ(StatusOf(RawRequest(server->Port(), Get("/tls", kReadAuth))), 0);
}

TEST(HttpServerTls, UnreadableKeyIsRefusedAtStart) {
    ScratchDir dir;
    WriteTokenFile(dir.path / "tokens", 0600);
    std::ofstream(dir.path / "cert.pem") << "not a certificate\n";
    std::ofstream(dir.path / "key.pem") << "not a key\n";
    ServerSettings settings;
    settings.listen = "127.0.0.1:0";
    settings.certificate = (dir.path / "cert.pem").string();
    settings.key = (dir.path / "key.pem").string();
    EXPECT_THROW(StartEchoServer(settings, dir.path / "tokens"), host::HostError);
}

TEST(HttpServerUnix, RoundTripReplacesAStaleSocketAndRemovesItsOwn) {
    ScratchDir dir;
    WriteTokenFile(dir.path / "tokens", 0600);
    const std::string path = (dir.path / "api.sock").string();
    {  // a socket left by an earlier run
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, path.size());
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
    }
    ServerSettings settings;
    settings.listen = "";
    settings.unixSocket = path;
    auto server = StartEchoServer(settings, dir.path / "tokens");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0660U);
    const CurlReply reply = CurlGet("http://localhost/unix", "", path);
    ASSERT_EQ(reply.status, 200) << reply.error;
    EXPECT_EQ(json::parse(reply.body)["remote"], "unix");
    server->Stop();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(HttpServerUnix, APathThatIsNoSocketIsLeftAlone) {
    ScratchDir dir;
    WriteTokenFile(dir.path / "tokens", 0600);
    const auto path = dir.path / "api.sock";
    std::ofstream(path) << "precious\n";
    ServerSettings settings;
    settings.listen = "";
    settings.unixSocket = path.string();
    EXPECT_THROW(StartEchoServer(settings, dir.path / "tokens"), host::HostError);
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "precious");
}

TEST(HttpServerListen, AnAddressInUseIsRefusedWithTheCause) {
    ScratchDir dir;
    WriteTokenFile(dir.path / "tokens", 0600);
    ServerSettings settings;
    settings.listen = "127.0.0.1:0";
    const auto first = StartEchoServer(settings, dir.path / "tokens");
    settings.listen = "127.0.0.1:" + std::to_string(first->Port());
    try {
        StartEchoServer(settings, dir.path / "tokens");
        FAIL() << "a second server started on the same port";
    } catch (const host::HostError& e) {
        EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace zarvik::http::test
