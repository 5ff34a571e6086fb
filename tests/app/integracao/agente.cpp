// The run's HTTP agent against local servers: its user agent, the redirect limit,
// the authorization header kept from another host, proxy variables ignored, and
// TLS checked against the system's store plus the build's extra CA.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agente.hpp"

extern char** environ;

namespace {

// A plain HTTP server on the loopback interface, one request per connection.
// "/redir/N" redirects N times before answering; "/outro" redirects to the same
// server under the name "localhost". Every request's head is kept.
class Servidor {
 public:
  Servidor() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    porta_ = ntohs(a.sin_port);
    EXPECT_EQ(listen(fd_, 16), 0);
    thread_ = std::thread([this] { servir(); });
  }
  ~Servidor() {
    parar_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int porta() const { return porta_; }
  std::vector<std::string> pedidos() {
    std::lock_guard t(m_);
    return pedidos_;
  }

 private:
  void servir() {
    while (!parar_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string cabeca;
      char buf[4096];
      while (cabeca.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        cabeca.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard t(m_);
        pedidos_.push_back(cabeca);
      }
      std::string caminho = cabeca.substr(cabeca.find(' ') + 1);
      caminho = caminho.substr(0, caminho.find(' '));
      std::string resposta;
      if (caminho.rfind("/redir/", 0) == 0 && std::stoi(caminho.substr(7)) > 0) {
        resposta = "HTTP/1.1 302 Found\r\nLocation: /redir/" +
                   std::to_string(std::stoi(caminho.substr(7)) - 1) +
                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else if (caminho == "/outro") {
        resposta = "HTTP/1.1 302 Found\r\nLocation: http://localhost:" + std::to_string(porta_) +
                   "/fim\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else {
        resposta = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      }
      (void)!write(c, resposta.data(), resposta.size());
      close(c);
    }
  }

  int fd_ = -1;
  int porta_ = 0;
  std::atomic<bool> parar_{false};
  std::mutex m_;
  std::vector<std::string> pedidos_;
  std::thread thread_;
};

size_t descartar(char*, size_t t, size_t n, void*) { return t * n; }

CURLcode buscar(const app::AgenteHttp& agente, const std::string& url,
                const char* autorizacao = nullptr) {
  auto h = app::novo_pedido(agente);
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, descartar);
  curl_slist* cabecalhos = nullptr;
  if (autorizacao != nullptr) {
    cabecalhos = curl_slist_append(cabecalhos, autorizacao);
    curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, cabecalhos);
  }
  CURLcode r = curl_easy_perform(h.get());
  curl_slist_free_all(cabecalhos);
  return r;
}

std::string base(const Servidor& s) { return "http://127.0.0.1:" + std::to_string(s.porta()); }

TEST(Agente, AgenteDoUsuarioEProxyIgnorado) {
  // A proxy named by the environment would make every request fail.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  setenv("all_proxy", "http://127.0.0.1:1", 1);
  Servidor s;
  auto agente = app::criar_agente("");
  ASSERT_TRUE(agente.ok());
  EXPECT_EQ(buscar(*agente, base(s) + "/eco"), CURLE_OK);
  auto p = s.pedidos();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_NE(p[0].find("\r\nUser-Agent: TornavexHub/0.4.2\r\n"), std::string::npos) << p[0];
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("all_proxy");
}

TEST(Agente, RedirecionamentosAteCinco) {
  struct Caso {
    int redirecionamentos;
    CURLcode esperado;
  };
  for (auto [n, esperado] :
       {Caso{0, CURLE_OK}, Caso{5, CURLE_OK}, Caso{6, CURLE_TOO_MANY_REDIRECTS}}) {
    Servidor s;
    auto agente = app::criar_agente("");
    ASSERT_TRUE(agente.ok());
    EXPECT_EQ(buscar(*agente, base(s) + "/redir/" + std::to_string(n)), esperado) << n;
  }
}

TEST(Agente, AutorizacaoNaoVaiParaOutroHost) {
  Servidor s;
  auto agente = app::criar_agente("");
  ASSERT_TRUE(agente.ok());
  EXPECT_EQ(buscar(*agente, base(s) + "/outro", "Authorization: Bearer segredo"), CURLE_OK);
  auto p = s.pedidos();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_NE(p[0].find("Authorization: Bearer segredo"), std::string::npos);
  EXPECT_NE(p[1].find("Host: localhost:"), std::string::npos) << p[1];
  EXPECT_EQ(p[1].find("segredo"), std::string::npos) << p[1];
}

// An HTTPS server (the openssl tool) with the demo store's certificate, which the
// test CA signs for 127.0.0.1 and localhost.
class ServidorTls {
 public:
  ServidorTls() {
    const std::string tls = std::string(std::getenv("TORNAVEX_FONTES")) + "/tests/apoio/tls/";
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    porta_ = ntohs(a.sin_port);
    close(fd);
    std::vector<std::string> args = {
        "openssl", "s_server",       "-quiet", "-www",          "-accept", std::to_string(porta_),
        "-cert",   tls + "loja.pem", "-key",   tls + "loja.key"};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawnp(&pid_, "openssl", nullptr, nullptr, argv.data(), environ), 0);
    // Ready once it accepts a connection.
    auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < fim) {
      int c = socket(AF_INET, SOCK_STREAM, 0);
      a.sin_port = htons(static_cast<uint16_t>(porta_));
      bool pronto = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(c);
      if (pronto) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the TLS server did not start";
  }
  ~ServidorTls() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  int porta() const { return porta_; }

 private:
  pid_t pid_ = -1;
  int porta_ = 0;
};

TEST(Agente, TlsComCaExtra) {
  std::ifstream f(std::string(std::getenv("TORNAVEX_FONTES")) + "/tests/apoio/tls/ca.pem");
  std::string ca((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(ca.empty());
  ServidorTls s;
  const std::string porta = std::to_string(s.porta());
  struct Caso {
    const char* por_que;
    bool com_ca;
    std::string url;
    CURLcode esperado;
  };
  const Caso casos[] = {
      {"the extra CA signs the server", true, "https://127.0.0.1:" + porta + "/", CURLE_OK},
      {"the certificate's DNS name", true, "https://localhost:" + porta + "/", CURLE_OK},
      {"the system's store alone does not know the test CA", false,
       "https://127.0.0.1:" + porta + "/", CURLE_PEER_FAILED_VERIFICATION},
      {"a host name the certificate does not name", true, "https://127.0.0.2:" + porta + "/",
       CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const auto& c : casos) {
    auto agente = app::criar_agente(c.com_ca ? ca : "");
    ASSERT_TRUE(agente.ok());
    EXPECT_EQ(buscar(*agente, c.url), c.esperado) << c.por_que;
  }
}

}  // namespace
