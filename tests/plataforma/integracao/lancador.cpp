// The application bundle launcher: which program of a bundle it starts, that the
// program runs detached in a session of its own without this process's
// descriptors, and how a bundle without a runnable program is reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <plist/plist.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iterator>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "plataforma/abridor.hpp"

namespace {

namespace fs = std::filesystem;
using plataforma::FalhaAoAbrirApp;

std::string info_plist(const std::string& executavel) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleExecutable</key><string>" +
         executavel + "</string>\n</dict>\n</plist>\n";
}

class Lancador : public ::testing::Test {
 public:
  void SetUp() override {
    std::string modelo = (fs::temp_directory_path() / "tnv-lancador-XXXXXX").native();
    raiz_ = mkdtemp(modelo.data());
    bundle_ = raiz_ / "Teste.app";
    fs::create_directories(bundle_ / "Contents" / "MacOS");
  }
  void TearDown() override { fs::remove_all(raiz_); }

  // A program that writes what it sees of itself into "<nome>.txt" beside the bundle.
  void programa(const std::string& nome, fs::perms modo = fs::perms::owner_all) {
    const fs::path p = bundle_ / "Contents" / "MacOS" / nome;
    std::ofstream(p) << "#!/bin/sh\n"
                        "s=$(cut -d' ' -f6 /proc/$$/stat)\n"
                        "f=nao; [ -e /proc/$$/fd/" +
                            std::to_string(herdado_) +
                            " ] && f=sim\n"
                            "echo \"$$ $s $f\" > '" +
                            (raiz_ / (nome + ".txt")).native() + ".tmp'\n" + "mv '" +
                            (raiz_ / (nome + ".txt")).native() + ".tmp' '" +
                            (raiz_ / (nome + ".txt")).native() + "'\n";
    fs::permissions(p, modo);
  }

  void info(const std::string& texto) {
    std::ofstream(bundle_ / "Contents" / "Info.plist", std::ios::binary) << texto;
  }

  // What the program named `nome` wrote, waiting up to ten seconds for it.
  std::string relato(const std::string& nome) {
    const fs::path f = raiz_ / (nome + ".txt");
    for (int i = 0; i < 1000 && !fs::exists(f); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(f);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path raiz_;
  fs::path bundle_;
  int herdado_ = -1;
};

// Makes close_range fail with ENOSYS in this process and those it starts, as on
// a kernel that predates the call. False where the filter cannot be set.
bool sem_close_range() {
  sock_filter filtro[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog programa{static_cast<unsigned short>(std::size(filtro)), filtro};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &programa) == 0;
}

TEST_F(Lancador, ProgramaDoInfoPlistDestacadoESemDescritoresHerdados) {
  struct Caso {
    const char* nome;
    bool sem_close_range;
  } casos[] = {
      {"close_range closes them", false},
      {"a kernel without close_range: closed one by one", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove(raiz_ / "Declarado.txt");
    // A descriptor of this process that is not close-on-exec, above others.
    const int aberto = ::open("/dev/null", O_RDONLY);
    herdado_ = ::fcntl(aberto, F_DUPFD, 40);
    ::close(aberto);
    ASSERT_GE(herdado_, 40);
    programa("Declarado");
    programa("Outro");
    info(info_plist("Declarado"));
    if (c.sem_close_range) {
      // In a process of its own, so that the filter stays there.
      const pid_t filho = fork();
      ASSERT_GE(filho, 0);
      if (filho == 0) {
        if (!sem_close_range()) _exit(2);
        _exit(plataforma::lancar_bundle(bundle_) ? 0 : 1);
      }
      int estado = 0;
      ASSERT_EQ(waitpid(filho, &estado, 0), filho);
      ASSERT_TRUE(WIFEXITED(estado));
      if (WEXITSTATUS(estado) == 2) GTEST_SKIP() << "no seccomp filter here";
      ASSERT_EQ(WEXITSTATUS(estado), 0);
    } else {
      auto r = plataforma::lancar_bundle(bundle_);
      ASSERT_TRUE(r) << r.erro().texto;
    }
    std::istringstream visto(relato("Declarado"));
    long pid = 0, sessao = 0;
    std::string herdou;
    visto >> pid >> sessao >> herdou;
    // A new session, started by the process that made the program's and then ended.
    EXPECT_GT(pid, 0);
    EXPECT_NE(sessao, static_cast<long>(getsid(0)));
    EXPECT_EQ(herdou, "nao");
    EXPECT_FALSE(fs::exists(raiz_ / "Outro.txt"));
    ::close(herdado_);
  }
}

TEST_F(Lancador, PlistBinarioTambemServe) {
  programa("Binario");
  programa("Outro");
  plist_t d = plist_new_dict();
  plist_dict_set_item(d, "CFBundleExecutable", plist_new_string("Binario"));
  char* bin = nullptr;
  uint32_t n = 0;
  plist_to_bin(d, &bin, &n);
  info(std::string(bin, n));
  std::free(bin);
  plist_free(d);
  ASSERT_TRUE(plataforma::lancar_bundle(bundle_));
  EXPECT_FALSE(relato("Binario").empty());
}

TEST_F(Lancador, SemInfoPlistOUnicoExecutavel) {
  programa("Unico");
  std::ofstream(bundle_ / "Contents" / "MacOS" / "dados.txt") << "x";
  ASSERT_TRUE(plataforma::lancar_bundle(bundle_));
  EXPECT_FALSE(relato("Unico").empty());
}

TEST_F(Lancador, SemProgramaParaIniciar) {
  struct Caso {
    const char* nome;
    std::function<void(Lancador&)> preparar;
  } casos[] = {
      {"Contents/MacOS empty", [](Lancador&) {}},
      {"two programs and no Info.plist",
       [](Lancador& t) {
         t.programa("Um");
         t.programa("Dois");
       }},
      {"the named program is missing",
       [](Lancador& t) {
         t.programa("Outro");
         t.info(info_plist("Falta"));
       }},
      {"the named program is not executable",
       [](Lancador& t) {
         t.programa("Declarado", fs::perms::owner_read | fs::perms::owner_write);
         t.info(info_plist("Declarado"));
       }},
      {"a name that leaves the folder, and no single program",
       [](Lancador& t) {
         t.programa("Um");
         t.programa("Dois");
         t.info(info_plist("../../Um"));
       }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(bundle_);
    fs::create_directories(bundle_ / "Contents" / "MacOS");
    c.preparar(*this);
    auto r = plataforma::lancar_bundle(bundle_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erro().tipo, FalhaAoAbrirApp::Tipo::sem_sucesso);
  }
}

}  // namespace
