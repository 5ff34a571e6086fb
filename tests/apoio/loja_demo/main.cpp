// tornavex-loja-demo: the local demo store as a program of its own. It listens on
// the host and port of the build's API server address (the test certificate
// covers 127.0.0.1 and localhost), prints the demo account's e-mail and
// password, and serves until SIGINT or SIGTERM.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "loja_demo/loja_demo.hpp"
#include "tornavex/configuracao.hpp"

namespace {

// Help text printed by --ajuda/--help to stdout (exit 0) and after every argument error to stderr
// (exit 2); the ESPEC forms listed here are the ones desvio_da_espec accepts.
constexpr std::string_view kAjuda = R"(uso: tornavex-loja-demo [opções]

  --endereco HOST       endereço de escuta (padrão: o do servidor da compilação)
  --porta N             porta de escuta (padrão: a do servidor da compilação)
  --certificado PEM     certificado TLS (padrão: tests/apoio/tls/loja.pem)
  --chave PEM           chave do certificado (padrão: tests/apoio/tls/loja.key)
  --sem-conta-demo      começa sem a conta de demonstração
  --desvio CAMINHO=ESPEC  toda resposta cujo caminho começa com CAMINHO se desvia:
        status:N              status N, corpo {}
        erro:N:TEXTO[:CODIGO] status N, corpo {"erro":TEXTO,"codigo":CODIGO}
        html:N                página HTML com status N
        vazio[:N]             corpo vazio (status N, padrão 200)
        lixo                  a resposta certa seguida de lixo
        pausa:MS[:BYTES]      silêncio de MS milissegundos depois de BYTES do corpo
        queda:BYTES           anuncia o corpo inteiro, manda BYTES e derruba a conexão
        redirecionar:N:LOCAL  redirecionamento N para LOCAL

O checkout abre em /checkout#<código>; sem JavaScript, pague com
  GET /checkout/pagar?token=<código>   ou   POST /checkout/pagar com token=<código>
)";

// Host and port of an "https://host[:port]" base URL.
void endereco_do_servidor(std::string_view url, std::string& host, int& porta) {
  const std::size_t esquema = url.find("://");
  std::string_view resto = esquema == std::string_view::npos ? url : url.substr(esquema + 3);
  resto = resto.substr(0, resto.find('/'));
  const std::size_t dois_pontos = resto.rfind(':');
  porta = url.rfind("http://", 0) == 0 ? 80 : 443;
  if (dois_pontos != std::string_view::npos &&
      resto.find(']', dois_pontos) == std::string_view::npos) {
    porta = std::atoi(std::string(resto.substr(dois_pontos + 1)).c_str());
    resto = resto.substr(0, dois_pontos);
  }
  // IPv6 brackets are stripped after the port is cut off, so the host is passed on bare.
  if (resto.size() > 1 && resto.front() == '[') resto = resto.substr(1, resto.size() - 2);
  host = std::string(resto);
}

std::vector<std::string> partes(const std::string& s, std::size_t maximo) {
  std::vector<std::string> r;
  std::size_t i = 0;
  while (r.size() + 1 < maximo) {
    const std::size_t j = s.find(':', i);
    if (j == std::string::npos) break;
    r.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  r.push_back(s.substr(i));
  return r;
}

// Turns one ESPEC into a Desvio; an unknown kind, too few pieces or a non-numeric number throws
// std::invalid_argument, which main reports with exit status 2.
loja_demo::Desvio desvio_da_espec(const std::string& espec) {
  const std::string tipo = espec.substr(0, espec.find(':'));
  // Only "erro" takes four pieces, so its optional CODIGO is kept apart from TEXTO; for the others
  // the third piece may hold colons, as a redirect URL does.
  const auto p = partes(espec, tipo == "erro" ? 4 : 3);
  // A missing or empty piece gives the default, so "status" alone means 500 and "pausa:100" pauses
  // before the status line.
  const auto numero = [&](std::size_t i, long padrao) {
    return i < p.size() && !p[i].empty() ? std::stol(p[i]) : padrao;
  };
  if (tipo == "status") return loja_demo::com_status(static_cast<int>(numero(1, 500)));
  if (tipo == "erro" && p.size() >= 3) {
    std::optional<std::string> codigo;
    // The code is sent only when a fourth piece exists, even if it is empty.
    if (p.size() == 4) codigo = p[3];
    return loja_demo::com_status(static_cast<int>(numero(1, 500)), p[2], codigo);
  }
  if (tipo == "html") return loja_demo::com_html(static_cast<int>(numero(1, 502)));
  if (tipo == "vazio") return loja_demo::com_corpo(static_cast<int>(numero(1, 200)), "");
  if (tipo == "lixo") return loja_demo::com_lixo_no_fim();
  if (tipo == "pausa")
    return loja_demo::com_pausa(std::chrono::milliseconds(numero(1, 70000)),
                                static_cast<std::size_t>(numero(2, 0)));
  if (tipo == "queda") return loja_demo::com_queda(static_cast<std::size_t>(numero(1, 0)));
  if (tipo == "redirecionar" && p.size() == 3)
    return loja_demo::com_redirecionamento(static_cast<int>(numero(1, 302)), p[2]);
  throw std::invalid_argument("desvio desconhecido: " + espec);
}

}  // namespace

int main(int argc, char** argv) {
  loja_demo::Opcoes opcoes;
  // The build's server address gives the defaults; --endereco and --porta given later override
  // them.
  endereco_do_servidor(tornavex::configuracao::servidor, opcoes.endereco, opcoes.porta);
  std::vector<std::pair<std::string, loja_demo::Desvio>> desvios;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      // Consumes the next argument, so a value is never read as an option; a trailing option
      // without one throws.
      const auto valor = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(a + " precisa de um valor");
        return argv[++i];
      };
      if (a == "--ajuda" || a == "--help") {
        std::cout << kAjuda;
        return 0;
      } else if (a == "--endereco") {
        opcoes.endereco = valor();
      } else if (a == "--porta") {
        opcoes.porta = std::stoi(valor());
      } else if (a == "--certificado") {
        opcoes.certificado = valor();
      } else if (a == "--chave") {
        opcoes.chave = valor();
      } else if (a == "--sem-conta-demo") {
        opcoes.conta_demo = false;
      } else if (a == "--desvio") {
        const std::string d = valor();
        const std::size_t igual = d.find('=');
        if (igual == std::string::npos) throw std::invalid_argument("--desvio CAMINHO=ESPEC");
        // Deviations are only collected here, since the server does not exist until the options
        // are all read.
        desvios.emplace_back(d.substr(0, igual), desvio_da_espec(d.substr(igual + 1)));
      } else {
        throw std::invalid_argument("opção desconhecida: " + a);
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "tornavex-loja-demo: " << e.what() << "\n" << kAjuda;
    return 2;
  }

  // The server's threads inherit this mask, so only sigwait below sees the signals.
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGINT);
  sigaddset(&sinais, SIGTERM);
  // Blocked before LojaDemo is built so that its threads inherit the mask; afterwards no thread is
  // interrupted by Ctrl+C.
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

  try {
    loja_demo::LojaDemo loja(opcoes);
    // A count of -1 makes every matching request deviate, not just the next one.
    for (auto& [caminho, desvio] : desvios) loja.desviar(caminho, desvio, -1);
    std::cout << "Loja de demonstração em " << loja.url() << "\n";
    if (opcoes.conta_demo) {
      std::cout << "E-mail: " << loja_demo::conta_demo().email << "\n"
                << "Senha: " << loja_demo::conta_demo().senha << "\n";
    }
    // std::endl flushes, so the address and credentials appear before the program blocks.
    std::cout << "Ctrl+C para parar." << std::endl;
    int sinal = 0;
    // Returns on SIGINT or SIGTERM; leaving the block then destroys loja before exiting with 0.
    sigwait(&sinais, &sinal);
  } catch (const std::exception& e) {
    // Failures to start the server, such as an unreadable certificate or an address that cannot be
    // bound, end with status 1.
    std::cerr << "tornavex-loja-demo: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
