/*
 * Checks by table which relative paths caminho_seguro accepts, and that each refusal carries error
 * kind 0 with the whole path in its message. It checks that an accepted path comes back split into
 * its segments, and that caminho_seguro_ascii applies the plain rule first and then refuses bytes
 * of 0x80 and above with kind 1. It also checks which package ids id_de_pacote_valido accepts.
 * SCOPED_TRACE attaches each row's reason or input to any failure, so the failing row can be told
 * apart.
 */
#include "pacote/caminhos.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pacote::caminho_seguro;
using pacote::caminho_seguro_ascii;
using pacote::id_de_pacote_valido;

struct CasoDeCaminho {
  std::string caminho;
  bool seguro;
  const char* porque;
};

// The rows mark the edges. 240 bytes passes and 241 fails. Reserved stems match in any case up to
// the first dot, so nul.tar.gz fails while .con, with an empty stem, passes. COM1 and lpt9 fail,
// while COM, COM0 and LPT10 pass.
std::vector<CasoDeCaminho> casos_de_caminho() {
  return {
      {"a", true, "one segment"},
      {"Contents/MacOS/app", true, "nested segments"},
      {std::string(240, 'a'), true, "240 bytes is the limit"},
      {std::string(241, 'a'), false, "241 bytes is too long"},
      {"", false, "empty path"},
      {"a\\b", false, "back-slash"},
      {"c:x", false, "colon"},
      {".", false, "dot segment"},
      {"a/../b", false, "dot-dot segment"},
      {"a/./b", false, "inner dot segment"},
      {"/a", false, "leading slash"},
      {"a/", false, "trailing slash"},
      {"a//b", false, "doubled slash"},
      {"a./b", false, "segment ending in a dot"},
      {"a /b", false, "segment ending in a space"},
      {" a", true, "a leading space is allowed"},
      {"a\tb", false, "control byte"},
      {std::string("a\0b", 3), false, "zero byte"},
      {"a\"b", false, "double quote"},
      {"a*b", false, "star"},
      {"a<b", false, "less-than"},
      {"a>b", false, "greater-than"},
      {"a?b", false, "question mark"},
      {"a|b", false, "bar"},
      {"con.txt", false, "reserved stem with an extension"},
      {"dir/Aux", false, "reserved stem in mixed case"},
      {"COM1", false, "COM and a digit"},
      {"lpt9.dll", false, "LPT and a digit, lower case"},
      {"prn", false, "PRN"},
      {"nul.tar.gz", false, "stem ends at the first dot"},
      {"COM", true, "COM alone is not reserved"},
      {"COM0", true, "digit zero is not reserved"},
      {"LPT10", true, "five-byte stem is not reserved"},
      {"CONSOLE", true, "longer stem is not reserved"},
      {".con", true, "empty stem"},
      {"a\x7f"
       "b",
       true, "0x7F is not a control byte here"},
      {"caf\xc3\xa9", true, "bytes of 0x80 and above pass the plain rule"},
  };
}

TEST(CaminhoSeguro, TabelaDeCaminhos) {
  for (const auto& caso : casos_de_caminho()) {
    SCOPED_TRACE(caso.porque);
    auto r = caminho_seguro(caso.caminho);
    // ASSERT ends the test on a wrong verdict, so the error checks below run only on a result that
    // did fail.
    ASSERT_EQ(r.ok(), caso.seguro);
    if (!caso.seguro) {
      EXPECT_EQ(int(r.erro().tipo), 0);
      EXPECT_EQ(r.erro().mensagem, "caminho inseguro: " + caso.caminho);
    }
  }
}

TEST(CaminhoSeguro, DevolveOsSegmentos) {
  auto r = caminho_seguro("Contents/MacOS/app");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (std::vector<std::string>{"Contents", "MacOS", "app"}));
}

TEST(CaminhoSeguroAscii, RecusaBytesAltosComTipoUm) {
  struct Caso {
    std::string caminho;
    int tipo;  // -1: accepted
    std::string mensagem;
  };
  const std::vector<Caso> casos = {
      {"Contents/Info.plist", -1, ""},
      {"a\x7f", -1, ""},
      {"caf\xc3\xa9/x", 1, "o pacote Mac exige caminhos ASCII"},
      {"\x80", 1, "o pacote Mac exige caminhos ASCII"},
      // The plain rule runs first and its failure is returned unchanged.
      {"caf\xc3\xa9/../x", 0, "caminho inseguro: caf\xc3\xa9/../x"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.caminho);
    auto r = caminho_seguro_ascii(caso.caminho);
    // A negative kind marks a row that must pass; a\x7f passes because 0x7F lies below the bytes
    // this rule refuses.
    ASSERT_EQ(r.ok(), caso.tipo < 0);
    if (caso.tipo >= 0) {
      EXPECT_EQ(int(r.erro().tipo), caso.tipo);
      EXPECT_EQ(r.erro().mensagem, caso.mensagem);
    }
  }
}

TEST(IdDePacote, Tabela) {
  struct Caso {
    std::string id;
    bool valido;
  };
  const std::vector<Caso> casos = {
      {"sintetizador-2", true},
      {std::string(100, 'z'), true},
      {"0-9az", true},
      {std::string(101, 'z'), false},
      {"", false},
      {"Sintetizador", false},
      {"a_b", false},
      {"a.b", false},
      {"a b", false},
      {"a/b", false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.id);
    // 100 bytes is the longest id accepted. Lower-case letters, digits and hyphens pass, while
    // capitals, underscore, dot, space and slash fail.
    EXPECT_EQ(id_de_pacote_valido(caso.id), caso.valido);
  }
}

}  // namespace
