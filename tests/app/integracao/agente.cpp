// The run's HTTP agent against local servers: its user agent, redirects (their
// limit, the authorization header never carried, the method rules), proxy
// variables ignored, TLS checked against the system's store plus the build's
// extra CA, and idle connections that the server closed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "loja_demo/loja_demo.hpp"

// environ is passed to posix_spawnp so that the openssl child inherits the test's environment.
extern char** environ;

namespace {

// One request as the server saw it.
struct Visto {
  // Kept up to and including the blank line that ends the headers.
  std::string cabeca;  // request line and headers
  std::string corpo;
  // The method is the text before the first space of the request line.
  std::string metodo() const { return cabeca.substr(0, cabeca.find(' ')); }
};

// A plain HTTP server on the loopback interface, one request per connection.
// "/redir/N" redirects N times (to the relative "N-1") before answering;
// "/outro" redirects to the same server under the name "localhost";
// "/codigo/NNN" answers status NNN with Location "/fim"; "/ftp" redirects to an
// ftp URL. Redirects carry a body of their own, which must not reach the caller.
class Servidor {
 public:
  Servidor() {
    // The port stays zero from the a{} initialisation, so the kernel picks a free loopback port,
    // which getsockname reads back.
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    porta_ = ntohs(a.sin_port);
    EXPECT_EQ(listen(fd_, 16), 0);
    // The thread starts only after porta_ is set, because the "/outro" redirect builds its URL
    // from it.
    thread_ = std::thread([this] { servir(); });
  }
  ~Servidor() {
    // shutdown wakes the accept that servir is blocked in, which then fails and ends the loop;
    // only then can join return.
    parar_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int porta() const { return porta_; }
  std::vector<Visto> pedidos() {
    std::lock_guard t(m_);
    return pedidos_;
  }

 private:
  // The copy is lowercased so the header name matches in any case; 17 is the length of
  // "\r\ncontent-length:", and stoul skips the spaces after it. Without the header no body is
  // expected.
  static std::size_t tamanho_do_corpo(std::string cabeca) {
    std::transform(cabeca.begin(), cabeca.end(), cabeca.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto p = cabeca.find("\r\ncontent-length:");
    return p == std::string::npos ? 0 : std::stoul(cabeca.substr(p + 17));
  }

  static std::string redirecionar(int codigo, const std::string& local) {
    // Every redirect carries the 14-byte body "redirecionando" and closes the connection, so a
    // caller that leaked it would show that text.
    return "HTTP/1.1 " + std::to_string(codigo) + " Redirect\r\nLocation: " + local +
           "\r\nContent-Length: 14\r\nConnection: close\r\n\r\nredirecionando";
  }

  void servir() {
    while (!parar_) {
      int c = accept(fd_, nullptr, nullptr);
      // A failed accept, as after the shutdown in the destructor, ends the server thread.
      if (c < 0) return;
      std::string lido;
      char buf[4096];
      std::size_t fim_da_cabeca = std::string::npos;
      // Reads go on until the blank line ending the headers or end of input; a request whose
      // headers never end is recorded with empty fields.
      while ((fim_da_cabeca = lido.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        lido.append(buf, static_cast<std::size_t>(n));
      }
      Visto v;
      if (fim_da_cabeca != std::string::npos) {
        v.cabeca = lido.substr(0, fim_da_cabeca + 4);
        v.corpo = lido.substr(fim_da_cabeca + 4);
        const std::size_t esperado = tamanho_do_corpo(v.cabeca);
        // The body is read until the declared Content-Length, so a POST body split across reads is
        // kept whole.
        while (v.corpo.size() < esperado) {
          ssize_t n = read(c, buf, sizeof buf);
          if (n <= 0) break;
          v.corpo.append(buf, static_cast<std::size_t>(n));
        }
      }
      {
        std::lock_guard t(m_);
        // Every connection is recorded before it is answered, so tests see each hop of a redirect
        // chain.
        pedidos_.push_back(v);
      }
      // The path is the second word of the request line.
      std::string caminho = v.cabeca.substr(v.cabeca.find(' ') + 1);
      caminho = caminho.substr(0, caminho.find(' '));
      std::string resposta;
      // "/redir/2" answers Location "1", which resolves to "/redir/1", then "0", and "/redir/0"
      // falls through to the 200 answer: three requests in all.
      if (caminho.rfind("/redir/", 0) == 0 && std::stoi(caminho.substr(7)) > 0) {
        resposta = redirecionar(302, std::to_string(std::stoi(caminho.substr(7)) - 1));
      } else if (caminho == "/outro") {
        resposta = redirecionar(302, "http://localhost:" + std::to_string(porta_) + "/fim");
      } else if (caminho.rfind("/codigo/", 0) == 0) {
        resposta = redirecionar(std::stoi(caminho.substr(8)), "/fim");
      } else if (caminho == "/ftp") {
        resposta = redirecionar(302, "ftp://127.0.0.1/fim");
      } else {
        resposta = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      }
      (void)!write(c, resposta.data(), resposta.size());
      // One request per connection: the answer says Connection: close and the socket is closed.
      close(c);
    }
  }

  int fd_ = -1;
  int porta_ = 0;
  // Atomic because the destructor writes it while the server thread reads it.
  std::atomic<bool> parar_{false};
  std::mutex m_;
  std::vector<Visto> pedidos_;
  std::thread thread_;
};

struct Resposta {
  long codigo = 0;  // the final status, 0 on failure
  CURLcode falha = CURLE_OK;
  std::string corpo;
};

struct Pedido {
  std::vector<std::string> cabecalhos;
  const char* metodo = nullptr;  // a custom method, or the handle's own
  const char* corpo = nullptr;   // sent with CURLOPT_POSTFIELDS
};

Resposta buscar(const app::AgenteHttp& agente, const std::string& url, const Pedido& pedido = {}) {
  // novo_pedido returns a handle already configured by the agent; only the URL, body and method
  // are set here.
  auto h = app::novo_pedido(agente);
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  if (pedido.corpo != nullptr) curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, pedido.corpo);
  if (pedido.metodo != nullptr) curl_easy_setopt(h.get(), CURLOPT_CUSTOMREQUEST, pedido.metodo);
  curl_slist* cabecalhos = nullptr;
  // Appending to a null list starts a new one; the list stays null when no headers are given.
  for (const auto& c : pedido.cabecalhos) cabecalhos = curl_slist_append(cabecalhos, c.c_str());
  Resposta r;
  auto feito = app::executar(h, cabecalhos, [&](std::string_view pedaco) {
    r.corpo += pedaco;
    return true;
  });
  // The list is freed only after executar returns, since curl uses it during the transfer.
  curl_slist_free_all(cabecalhos);
  if (feito) {
    // On failure codigo stays 0 and falha holds the curl code, which the tables compare against.
    r.codigo = *feito;
  } else {
    r.falha = feito.erro();
  }
  return r;
}

std::string base(const Servidor& s) { return "http://127.0.0.1:" + std::to_string(s.porta()); }

bool tem(const std::string& texto, const std::string& parte) {
  return texto.find(parte) != std::string::npos;
}

TEST(Agente, AgenteDoUsuarioEProxyIgnorado) {
  // A proxy named by the environment would make every request fail.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  // Both the lower- and upper-case variables and all_proxy are set, so the check covers each name
  // curl reads.
  setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  setenv("all_proxy", "http://127.0.0.1:1", 1);
  Servidor s;
  auto agente = app::criar_agente("");
  ASSERT_TRUE(agente.ok());
  EXPECT_EQ(buscar(*agente, base(s) + "/eco").codigo, 200);
  auto p = s.pedidos();
  ASSERT_EQ(p.size(), 1u);
  // The surrounding CRLFs make this match the whole User-Agent line, not just part of its value.
  EXPECT_TRUE(tem(p[0].cabeca, "\r\nUser-Agent: TornavexHub/0.4.2\r\n")) << p[0].cabeca;
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("all_proxy");
}

TEST(Agente, RedirecionamentosAteCinco) {
  struct Caso {
    const char* caminho;
    CURLcode falha;
    std::size_t pedidos;
    const char* por_que;
  };
  // "/redir/6" shows six requests, the first plus five followed redirects; the sixth Location is
  // refused without a request, and "/ftp" is refused the same way.
  const Caso casos[] = {
      {"/redir/0", CURLE_OK, 1, "no redirect"},
      {"/redir/5", CURLE_OK, 6, "five in a row are followed, each Location relative"},
      {"/redir/6", CURLE_TOO_MANY_REDIRECTS, 6, "the sixth is refused"},
      {"/ftp", CURLE_UNSUPPORTED_PROTOCOL, 1, "only http and https"},
  };
  for (const auto& c : casos) {
    Servidor s;
    auto agente = app::criar_agente("");
    ASSERT_TRUE(agente.ok());
    auto r = buscar(*agente, base(s) + c.caminho);
    EXPECT_EQ(r.falha, c.falha) << c.por_que;
    EXPECT_EQ(s.pedidos().size(), c.pedidos) << c.por_que;
    // Only the final response's body reaches the caller.
    EXPECT_EQ(r.corpo, c.falha == CURLE_OK ? "ok" : "") << c.por_que;
    EXPECT_EQ(r.codigo, c.falha == CURLE_OK ? 200 : 0) << c.por_que;
  }
}

TEST(Agente, AutorizacaoNuncaVaiAoRedirecionado) {
  struct Caso {
    const char* caminho;
    std::size_t pedidos;
    const char* host_final;
  };
  for (auto [caminho, pedidos, host_final] :
       {Caso{"/redir/2", 3, "Host: 127.0.0.1:"}, Caso{"/outro", 2, "Host: localhost:"}}) {
    Servidor s;
    auto agente = app::criar_agente("");
    ASSERT_TRUE(agente.ok());
    auto r = buscar(*agente, base(s) + caminho,
                    {.cabecalhos = {"Authorization: Bearer segredo", "X-Tornavex-Teste: 1"}});
    EXPECT_EQ(r.codigo, 200) << caminho;
    auto p = s.pedidos();
    ASSERT_EQ(p.size(), pedidos) << caminho;
    EXPECT_TRUE(tem(p[0].cabeca, "\r\nAuthorization: Bearer segredo\r\n")) << p[0].cabeca;
    EXPECT_TRUE(tem(p.back().cabeca, host_final)) << p.back().cabeca;
    for (std::size_t i = 1; i < p.size(); ++i) {
      // The authorization header is dropped even on redirects to the same host and port.
      EXPECT_FALSE(tem(p[i].cabeca, "segredo")) << caminho << " " << i << "\n" << p[i].cabeca;
      // The caller's other headers go on.
      EXPECT_TRUE(tem(p[i].cabeca, "\r\nX-Tornavex-Teste: 1\r\n")) << p[i].cabeca;
    }
  }
}

TEST(Agente, MetodoECorpoNoRedirecionamento) {
  struct Caso {
    int codigo;
    const char* metodo;  // null: the POST that CURLOPT_POSTFIELDS makes
    const char* metodo_seguinte;
    bool corpo_mantido;
  };
  const Caso casos[] = {
      {303, nullptr, "GET", false}, {303, "PUT", "GET", false},      {301, nullptr, "GET", false},
      {302, nullptr, "GET", false}, {302, "PUT", "PUT", true},       {307, nullptr, "POST", true},
      {308, "PUT", "PUT", true},    {307, "DELETE", "DELETE", true},
  };
  for (const auto& c : casos) {
    const std::string rotulo =
        std::to_string(c.codigo) + " " + (c.metodo != nullptr ? c.metodo : "POST");
    Servidor s;
    auto agente = app::criar_agente("");
    ASSERT_TRUE(agente.ok());
    auto r = buscar(*agente, base(s) + "/codigo/" + std::to_string(c.codigo),
                    {.cabecalhos = {"Content-Type: application/json"},
                     .metodo = c.metodo,
                     .corpo = "{\"a\":1}"});
    EXPECT_EQ(r.codigo, 200) << rotulo;
    EXPECT_EQ(r.corpo, "ok") << rotulo;
    auto p = s.pedidos();
    ASSERT_EQ(p.size(), 2u) << rotulo;
    EXPECT_EQ(p[0].metodo(), c.metodo != nullptr ? c.metodo : "POST") << rotulo;
    EXPECT_EQ(p[0].corpo, "{\"a\":1}") << rotulo;
    EXPECT_EQ(p[1].metodo(), c.metodo_seguinte) << rotulo;
    // The second request goes to "/fim", the Location that every "/codigo/" answer gives.
    EXPECT_TRUE(tem(p[1].cabeca, " /fim HTTP/1.1\r\n")) << p[1].cabeca;
    EXPECT_EQ(p[1].corpo, c.corpo_mantido ? "{\"a\":1}" : "") << rotulo;
    // Content-Type and Content-Length go on only when the body does.
    EXPECT_EQ(tem(p[1].cabeca, "Content-Type: application/json"), c.corpo_mantido) << rotulo << "\n"
                                                                                   << p[1].cabeca;
    EXPECT_EQ(tem(p[1].cabeca, "Content-Length:"), c.corpo_mantido) << p[1].cabeca;
  }
}

// An HTTPS server (the openssl tool) with the demo store's certificate, which the
// test CA signs for 127.0.0.1 and localhost.
class ServidorTls {
 public:
  ServidorTls() {
    // The certificate files are read from the source tree named by TORNAVEX_FONTES.
    const std::string tls = std::string(std::getenv("TORNAVEX_FONTES")) + "/tests/apoio/tls/";
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port zero and closing at once yields a free port number for openssl to listen on.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    porta_ = ntohs(a.sin_port);
    close(fd);
    // With -www, s_server answers each HTTP request with a status page, which is enough for the
    // handshake checks here.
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
    // SIGTERM stops the child, and waitpid reaps it so no zombie is left.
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
  // The whole PEM file is read into one string, which criar_agente takes as the extra CA.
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
    // An empty string gives an agent with no extra CA, so only the system's store is used.
    auto agente = app::criar_agente(c.com_ca ? ca : "");
    ASSERT_TRUE(agente.ok());
    EXPECT_EQ(buscar(*agente, c.url).falha, c.esperado) << c.por_que;
  }
}

// Concurrent requests leave several idle connections in the shared cache; the
// server closes them after its keep-alive time. The next request still goes
// through, on a new connection.
TEST(Agente, ConexoesOciosasQueOServidorFechou) {
  std::ifstream f(std::string(std::getenv("TORNAVEX_FONTES")) + "/tests/apoio/tls/ca.pem");
  std::string ca((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto agente = app::criar_agente(ca);
  ASSERT_TRUE(agente.ok());
  loja_demo::LojaDemo loja;
  const std::string url = loja.url() + "/api/configuracoes";
  std::vector<std::thread> juntos;
  std::atomic<int> respondidas{0};
  // Eight threads use the one agent at once, leaving several connections idle in its cache.
  for (int i = 0; i < 8; ++i) {
    juntos.emplace_back([&] {
      if (buscar(*agente, url).codigo == 200) ++respondidas;
    });
  }
  for (auto& t : juntos) t.join();
  ASSERT_EQ(respondidas, 8);
  // Past the demo store's keep-alive time (5 s).
  std::this_thread::sleep_for(std::chrono::seconds(7));
  // This request runs after the server has closed the cached connections, and must still succeed
  // with a 200.
  auto r = buscar(*agente, url);
  EXPECT_EQ(r.falha, CURLE_OK) << curl_easy_strerror(r.falha);
  EXPECT_EQ(r.codigo, 200);
}

}  // namespace
