// What the installer tests share: a temporary home folder with its install
// folders, files written and read whole, packages made by the factory and
// written as a download folder with its request, and runs of the built
// executable as the installer child.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "apoio/fabrica.hpp"
#include "apoio/zip.hpp"
#include "instalacao/modo_sistema.hpp"
#include "instalacao/pedido.hpp"
#include "pacote/locais.hpp"

extern char** environ;

namespace app {
inline void PrintTo(const FalhaDoFilho& f, std::ostream* os) {
  *os << "{" << static_cast<int>(f.codigo) << ", \"" << f.mensagem << "\"}";
}
}  // namespace app

namespace teste {

namespace fs = std::filesystem;

inline void escrever(const fs::path& arquivo, const std::string& conteudo) {
  fs::create_directories(arquivo.parent_path());
  std::ofstream(arquivo, std::ios::binary | std::ios::trunc) << conteudo;
}

inline std::optional<std::string> ler(const fs::path& arquivo) {
  std::ifstream f(arquivo, std::ios::binary);
  if (!f) return std::nullopt;
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A temporary folder that is HOME while the value lives.
class Casa {
 public:
  Casa() {
    std::string modelo = (fs::temp_directory_path() / "tnv-casa-XXXXXX").native();
    raiz_ = fs::canonical(mkdtemp(modelo.data()));
    home_ = raiz_ / "home";
    fs::create_directories(home_);
    if (const char* antes = std::getenv("HOME")) home_antes_ = antes;
    setenv("HOME", home_.c_str(), 1);
    locais_ = *pacote::locais_de_instalacao();
  }
  ~Casa() {
    if (home_antes_) {
      setenv("HOME", home_antes_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    std::error_code e;
    fs::remove_all(raiz_, e);
  }
  Casa(const Casa&) = delete;
  Casa& operator=(const Casa&) = delete;

  const fs::path& raiz() const { return raiz_; }
  const fs::path& home() const { return home_; }
  const pacote::Locais& locais() const { return locais_; }
  fs::path instalados() const { return locais_.instalados; }
  fs::path ultimo_erro() const { return instalados() / "ultimo-erro.txt"; }
  fs::path registro(const std::string& produto) const { return instalados() / (produto + ".json"); }
  fs::path trava(const std::string& produto) const { return instalados() / (produto + ".lock"); }
  fs::path bundle(const std::string& nome = "Sintetizador.app") const {
    return fs::path(locais_.programas) / nome;
  }

  // Writes the package's parts into a new download folder and the install
  // request "pedido.json" beside them; gives the request's path.
  // `ajuste` may replace parts (apoio::escrever_parte) before the offer is signed.
  fs::path baixar(
      apoio::ManifestoDeTeste& m, const apoio::ParDeChaves& chave = apoio::chave_de_teste(),
      const std::function<void(const fs::path&, apoio::ManifestoDeTeste&)>& ajuste = {}) {
    const fs::path pasta = raiz_ / ("pacotes-" + std::to_string(++downloads_));
    (void)apoio::escrever_pacote(pasta, m);
    if (ajuste) ajuste(pasta, m);
    return pedido_de_instalacao(m, pasta, chave);
  }

  // Writes the install request "pedido.json" for the offer of `m` signed by
  // `chave` into `pasta`, which holds the parts; gives the request's path.
  fs::path pedido_de_instalacao(const apoio::ManifestoDeTeste& m, const fs::path& pasta,
                                const apoio::ParDeChaves& chave = apoio::chave_de_teste()) {
    const auto oferta = apoio::oferta(m, chave);
    app::Pedido pedido;
    pedido.produto = oferta.produto;
    pedido.versao = oferta.versao;
    pedido.manifesto = oferta.manifesto;
    pedido.assinatura = oferta.assinatura;
    pedido.partes = pasta.native();
    return escrever_pedido(pedido, pasta / "pedido.json");
  }

  // The removal request for `produto`, as the application writes it.
  fs::path pedido_de_remocao(const std::string& produto) {
    app::Pedido pedido;
    pedido.produto = produto;
    return escrever_pedido(pedido, raiz_ / "desinstalar" / (produto + ".json"));
  }

  fs::path escrever_pedido(const app::Pedido& pedido, const fs::path& arquivo) {
    escrever(arquivo, *app::serializar_pedido(pedido));
    return arquivo;
  }

  // The entries left in `pasta` whose names begin with `prefixo`.
  static std::vector<std::string> sobras(const fs::path& pasta, const std::string& prefixo) {
    std::vector<std::string> nomes;
    std::error_code e;
    for (const auto& entrada : fs::directory_iterator(pasta, e)) {
      const std::string nome = entrada.path().filename().native();
      if (nome.rfind(prefixo, 0) == 0) nomes.push_back(nome);
    }
    return nomes;
  }

 private:
  fs::path raiz_;
  fs::path home_;
  std::optional<std::string> home_antes_;
  pacote::Locais locais_;
  int downloads_ = 0;
};

// Starts `programa` with `argumentos` and this process's environment; gives the
// exit status, or 128 + the signal. `nome` is the program path the process is
// told (argv[0]); `programa` itself when none.
inline int rodar(const std::string& programa, const std::vector<std::string>& argumentos,
                 const std::optional<std::string>& nome = std::nullopt) {
  std::vector<std::string> copia;
  copia.push_back(nome.value_or(programa));
  copia.insert(copia.end(), argumentos.begin(), argumentos.end());
  std::vector<char*> argv;
  for (auto& a : copia) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t id = 0;
  if (posix_spawn(&id, programa.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(id, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#ifdef TORNAVEX_HUB
// Runs the built executable as the installer child with `argumentos` after the
// switch, told `nome` as its program path when given.
inline int filho(std::vector<std::string> argumentos,
                 const std::optional<std::string>& nome = std::nullopt) {
  argumentos.insert(argumentos.begin(), "--tornavex-sistema");
  return rodar(TORNAVEX_HUB, argumentos, nome);
}

// Runs the built executable as the installer child with `argumentos` after the
// switch, allowed descriptors below `limite` only: the hard limit too, since the
// child raises its soft limit within the hard one, and nothing inherited but the
// standard streams. Gives the exit status, or 128 + the signal.
inline int filho_com_descritores(rlim_t limite, std::vector<std::string> argumentos) {
  argumentos.insert(argumentos.begin(), {TORNAVEX_HUB, "--tornavex-sistema"});
  std::vector<char*> argv;
  for (auto& a : argumentos) argv.push_back(a.data());
  argv.push_back(nullptr);
  const rlimit baixo{limite, limite};
  const pid_t id = fork();
  if (id < 0) return -1;
  if (id == 0) {
    // Only calls that are safe between fork and exec.
    if (setrlimit(RLIMIT_NOFILE, &baixo) != 0) _exit(125);
    if (close_range(3, ~0U, 0) != 0) _exit(125);
    execve(TORNAVEX_HUB, argv.data(), environ);
    _exit(127);
  }
  int status = 0;
  while (waitpid(id, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

}  // namespace teste
