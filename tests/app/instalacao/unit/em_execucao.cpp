// The running-application check over a made-up process list: the bounds on the
// counts, and which executables count as inside the bundle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "instalacao/em_execucao.hpp"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary root holding an empty Synth.app with Contents/MacOS. The root
// is removed afterwards.
class Bundle : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = (fs::temp_directory_path() / "tnv-execucao-XXXXXX").native();
    raiz_ = mkdtemp(modelo.data());
    bundle_ = raiz_ / "Synth.app";
    fs::create_directories(bundle_ / "Contents" / "MacOS");
  }
  void TearDown() override { fs::remove_all(raiz_); }
  fs::path raiz_;
  fs::path bundle_;
};

// A process list with fixed counts and paths.
struct ListaFalsa {
  int contagem = 0;                     // the answer without a buffer
  std::vector<std::int32_t> ids;        // what fills the buffer
  std::optional<int> contagem_cheia;    // the answer with a buffer, when it differs from ids.size()
  std::map<int, std::string> caminhos;  // executable of each id; missing ids fail

  // Returns the two callables the check uses in place of the platform calls. The first callable,
  // given a null buffer, answers the plain count. Given a buffer, it copies as many ids as fit and
  // answers `contagem_cheia` or the number copied. The second callable copies at most `tamanho`
  // bytes of the path, with no terminating NUL, and answers the length, or 0 for an id with no
  // path. Both capture `this`, so the ListaFalsa must outlive the list.
  app::ListaDeProcessos lista() const {
    return {[this](std::int32_t* buffer, int bytes) {
              if (buffer == nullptr) return contagem;
              // Four bytes per id. For example, 1032 bytes hold 258 ids.
              const std::size_t cabe = static_cast<std::size_t>(bytes) / 4;
              const std::size_t n = std::min(cabe, ids.size());
              std::memcpy(buffer, ids.data(), n * 4);
              return contagem_cheia.value_or(static_cast<int>(n));
            },
            [this](int id, char* buffer, std::uint32_t tamanho) {
              const auto it = caminhos.find(id);
              if (it == caminhos.end()) return 0;
              const std::size_t n = std::min<std::size_t>(it->second.size(), tamanho);
              std::memcpy(buffer, it->second.data(), n);
              return static_cast<int>(n);
            }};
  }
};

// The expected results show that the check treats any count it cannot trust as "running". The
// cases imply that the buffer is sized at the count plus 256. With a count of 2 the buffer has 258
// slots, so an answer of 258 fills it and may have left processes out, while 257 is a complete
// list.
TEST_F(Bundle, ContagensForaDosLimitesContamComoEmExecucao) {
  struct {
    const char* por_que;
    int contagem;
    std::optional<int> contagem_cheia;
    bool esperado;
  } const casos[] = {
      {"no process at all cannot be right", 0, std::nullopt, true},
      {"a failed count", -1, std::nullopt, true},
      {"more than 65,000", 65001, std::nullopt, true},
      {"65,000 is still a list", 65000, std::nullopt, false},
      {"a full buffer may have left some out", 2, 2 + 256, true},
      {"one short of full is a whole list", 2, 2 + 255, false},
      {"a failed listing", 2, -1, true},
      {"an empty listing", 2, 0, true},
  };
  for (const auto& caso : casos) {
    ListaFalsa falsa;
    falsa.contagem = caso.contagem;
    falsa.ids = {10, 11};
    falsa.contagem_cheia = caso.contagem_cheia;
    // Neither id has a path inside the bundle, so only the count and listing answers decide each
    // case.
    falsa.caminhos = {{10, "/usr/bin/sleep"}, {11, "/bin/sh"}};
    EXPECT_EQ(app::app_em_execucao(bundle_, falsa.lista()), caso.esperado) << caso.por_que;
  }
}

TEST_F(Bundle, SoExecutaveisDentroDeContentsMacOSContam) {
  // The expected paths are built on the canonical bundle, because the check compares resolved
  // paths.
  const std::string b = fs::canonical(bundle_).native();
  struct {
    const char* por_que;
    std::string executavel;
    bool esperado;
  } const casos[] = {
      {"the bundle's own executable", b + "/Contents/MacOS/Synth", true},
      {"in a subfolder of MacOS", b + "/Contents/MacOS/ajuda/Ajudante", true},
      {"the MacOS folder itself", b + "/Contents/MacOS", true},
      {"doubled slashes are the same path", b + "//Contents///MacOS/Synth", true},
      {"under Contents but outside MacOS", b + "/Contents/Resources/tool", false},
      {"a sibling whose name begins with MacOS", b + "/Contents/MacOSX/Synth", false},
      {"another bundle", b + "2/Contents/MacOS/Synth", false},
      {"somewhere else", "/usr/bin/sleep", false},
  };
  for (const auto& caso : casos) {
    ListaFalsa falsa;
    falsa.contagem = 3;
    // Id 0 maps to a path inside the bundle, yet the cases expect false whenever id 8 is outside.
    // Ids of zero and below are therefore never counted. The count of 3 gives room for all four
    // ids.
    falsa.ids = {0, -5, 7, 8};
    falsa.caminhos = {{7, "/bin/sh"}, {8, caso.executavel}, {0, b + "/Contents/MacOS/x"}};
    EXPECT_EQ(app::app_em_execucao(bundle_, falsa.lista()), caso.esperado) << caso.por_que;
  }
}

// A process whose path cannot be read is skipped rather than treated as running.
TEST_F(Bundle, CaminhoIlegivelOuProcessoSumidoNaoContam) {
  const std::string dentro = fs::canonical(bundle_).native() + "/Contents/MacOS/Synth";
  ListaFalsa falsa;
  falsa.contagem = 2;
  falsa.ids = {7, 8};
  falsa.caminhos = {{7, "/bin/sh"}};  // 8 fails, like a process that ended
  EXPECT_FALSE(app::app_em_execucao(bundle_, falsa.lista()));

  // Reached through a link, the bundle is still the same folder.
  fs::create_directory_symlink(bundle_, raiz_ / "atalho.app");
  falsa.caminhos[8] = dentro;
  // The check resolves the bundle argument, so a link to it matches executables under the real
  // folder.
  EXPECT_TRUE(app::app_em_execucao(raiz_ / "atalho.app", falsa.lista()));
}

// A bundle path that cannot be resolved is reported as running.
TEST_F(Bundle, BundleQueNaoExisteContaComoEmExecucao) {
  ListaFalsa falsa;
  falsa.contagem = 1;
  falsa.ids = {7};
  falsa.caminhos = {{7, "/bin/sh"}};
  EXPECT_TRUE(app::app_em_execucao(raiz_ / "Sumiu.app", falsa.lista()));
}

}  // namespace
