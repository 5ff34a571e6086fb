// The running-application check against real processes: a copy of a sleeping
// system program started from inside an installed bundle, and the installer
// child's refusal while it runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "../ambiente.hpp"
#include "instalacao/em_execucao.hpp"
#include "instalacao/estado_instalado.hpp"
#include "plataforma/processos.hpp"

namespace {

namespace fs = std::filesystem;
using teste::Casa;
using teste::filho;
using teste::ler;

// A copy of the system's `sleep` at `caminho`, running until the value goes away.
class Dorminhoco {
 public:
  // Copies the system `sleep` to `caminho` rather than running it in place, so the process list
  // reports an executable path inside the bundle. It then starts the copy for 120 seconds. If the
  // spawn fails, `id_` is reset to 0, `iniciado()` reports false and the destructor does nothing.
  explicit Dorminhoco(const fs::path& caminho) {
    fs::create_directories(caminho.parent_path());
    fs::copy_file("/bin/sleep", caminho, fs::copy_options::overwrite_existing);
    fs::permissions(caminho, fs::perms(0755));
    std::string programa = caminho.native();
    std::string segundos = "120";
    char* argv[] = {programa.data(), segundos.data(), nullptr};
    // A nonzero return from posix_spawn means no child was created, so `id_` is forced back to 0.
    if (posix_spawn(&id_, programa.c_str(), nullptr, nullptr, argv, environ) != 0) id_ = 0;
    // The process list shows the new executable only once the exec is done.
    const std::string link = "/proc/" + std::to_string(id_) + "/exe";
    // Polls up to 500 times, 10 ms apart, for about five seconds in all, until the /proc link
    // names the canonical copy. The link holds a resolved path, so comparing against the raw
    // `caminho` could never match. If it never matches, the loop simply ends and the caller's
    // assertions report the problem.
    for (int i = 0; i < 500; ++i) {
      std::error_code e;
      if (fs::read_symlink(link, e) == fs::canonical(caminho)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Kills and then reaps the child, so no zombie is left behind and a check made after the owning
  // scope no longer finds the process.
  ~Dorminhoco() {
    if (id_ > 0) {
      kill(id_, SIGKILL);
      int status = 0;
      waitpid(id_, &status, 0);
    }
  }
  // Copying is deleted so that exactly one object owns the process id and kills it once.
  Dorminhoco(const Dorminhoco&) = delete;
  Dorminhoco& operator=(const Dorminhoco&) = delete;
  bool iniciado() const { return id_ > 0; }

 private:
  pid_t id_ = 0;
};

// Installs through the real child, then starts a process from a nested folder under
// Contents/MacOS. While it runs, every command that touches the product must exit with 14, leave
// the record in place and leave no lock behind.
TEST(EmExecucao, ProcessoDentroDeContentsMacOSImpedeOFilho) {
  Casa casa;
  auto m = apoio::manifesto_valido();
  ASSERT_EQ(filho({"instalar", casa.baixar(m).native()}), 0);
  const auto bundle = app::app_instalado(casa.locais(), "sintetizador");
  ASSERT_TRUE(bundle.has_value());
  // The installed bundle is reported as its canonical path, which is the form the running check
  // compares against.
  EXPECT_EQ(*bundle, fs::canonical(casa.bundle()));
  EXPECT_FALSE(app::app_em_execucao(*bundle));

  {
    // A helper two levels below MacOS still counts as the application running.
    Dorminhoco rodando(casa.bundle() / "Contents" / "MacOS" / "ajudantes" / "relogio");
    ASSERT_TRUE(rodando.iniciado());
    EXPECT_TRUE(app::app_em_execucao(*bundle));
    // The installed-state report exposes the same check as its "aberto" member.
    EXPECT_EQ(app::estado_instalado(casa.locais(), "sintetizador", nullptr)["aberto"], true);

    struct {
      const char* palavra;
      fs::path pedido;
    } const casos[] = {
        {"desinstalar", casa.pedido_de_remocao("sintetizador")},
        {"instalar", casa.baixar(m)},
        {"reparar", casa.pedido_de_remocao("sintetizador")},  // checked before the word
    };
    // For each word the child must refuse with code 14 and the fixed detail, and must neither
    // remove the record nor leave its lock file behind.
    for (const auto& caso : casos) {
      EXPECT_EQ(filho({caso.palavra, caso.pedido.native()}), 14) << caso.palavra;
      EXPECT_EQ(ler(casa.ultimo_erro()), "aplicativo em execução") << caso.palavra;
      EXPECT_TRUE(fs::exists(casa.registro("sintetizador"))) << caso.palavra;
      EXPECT_FALSE(fs::exists(casa.trava("sintetizador"))) << caso.palavra;
    }
  }
  // The Dorminhoco was destroyed at the end of the block, so the process has been killed and
  // reaped by now.
  EXPECT_FALSE(app::app_em_execucao(*bundle)) << "the process has ended";
}

// A process under Contents but outside MacOS does not block anything, including a folder whose
// name only begins with "MacOS". With such a process running, removal still exits 0 and deletes
// the bundle.
TEST(EmExecucao, ForaDeMacOSNaoConta) {
  for (const char* pasta : {"Resources", "MacOSX"}) {
    Casa casa;
    auto m = apoio::manifesto_valido();
    ASSERT_EQ(filho({"instalar", casa.baixar(m).native()}), 0);
    Dorminhoco rodando(casa.bundle() / "Contents" / pasta / "relogio");
    ASSERT_TRUE(rodando.iniciado());
    EXPECT_FALSE(app::app_em_execucao(casa.bundle())) << pasta;
    EXPECT_EQ(filho({"desinstalar", casa.pedido_de_remocao("sintetizador").native()}), 0) << pasta;
    EXPECT_FALSE(fs::exists(casa.bundle())) << pasta;
  }
}

// Exercises the platform listing against the live system, as the running check uses it.
TEST(EmExecucao, ListaDeProcessosDoSistema) {
  // This process is in the list, with its own executable.
  const int n = plataforma::proc_listallpids(nullptr, 0);
  ASSERT_GT(n, 0);
  // Leaves 256 spare slots for processes that start between the two calls. The byte size passed is
  // the slot count times 4, because each id takes four bytes.
  std::vector<std::int32_t> ids(static_cast<std::size_t>(n) + 256);
  const int c = plataforma::proc_listallpids(ids.data(), static_cast<int>(ids.size() * 4));
  ASSERT_GT(c, 0);
  // The second call returns how many ids it wrote, so the vector is trimmed to that count.
  ids.resize(static_cast<std::size_t>(c));
  EXPECT_NE(std::find(ids.begin(), ids.end(), getpid()), ids.end());

  char caminho[4096] = {};
  // The returned length is used because the buffer is not read as a terminated string.
  const int tamanho = plataforma::proc_pidpath(getpid(), caminho, sizeof caminho);
  ASSERT_GT(tamanho, 0);
  EXPECT_EQ(std::string(caminho, static_cast<std::size_t>(tamanho)),
            fs::read_symlink("/proc/self/exe").native());
  // A 4-byte buffer cannot hold the executable path, and the call reports 0 rather than a
  // truncated path.
  EXPECT_EQ(plataforma::proc_pidpath(getpid(), caminho, 4), 0) << "a path that does not fit";

  // A buffer of two ids gets two.
  std::int32_t dois[2] = {};
  // 8 bytes hold exactly two ids, so the call returns 2, or fewer if the system has fewer
  // processes.
  EXPECT_EQ(plataforma::proc_listallpids(dois, 8), std::min(n, 2));
}

}  // namespace
