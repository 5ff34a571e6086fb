// Pure pieces of the install transaction: temporary-name suffixes, the record
// time, and the Unix mode derived for a ZIP entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "pacote/transacao.hpp"

namespace {

// Each suffix is three lowercase hex fields joined by dashes: the first argument (1234 is 4d2),
// the time in nanoseconds built from the seconds and nanoseconds given, and the last argument (7).
// With seconds before 1970 the whole time field is 0, and the 999 nanoseconds are dropped as well.
TEST(Sufixo, FormaEUnicidade) {
  EXPECT_EQ(pacote::sufixo_de(1234, 1700000000, 123456789, 7), "4d2-17979cfe3d85cd15-7");
  EXPECT_EQ(pacote::sufixo_de(0, -5, 999, 0), "0-0-0") << "relógio antes de 1970";
  EXPECT_EQ(pacote::sufixo_de(0xffffffff, 0, 1, 0xffffffffffffffff), "ffffffff-1-ffffffffffffffff");
  // Past 2554 the nanoseconds no longer fit in 64 bits.
  EXPECT_EQ(pacote::sufixo_de(1, 20000000000, 0, 1), "1-1158e460913d00000-1");

  // A thousand back-to-back calls to sufixo_unico must each keep that form, and none may repeat.
  std::set<std::string> vistos;
  const std::regex forma("[0-9a-f]+-[0-9a-f]+-[0-9a-f]+");
  for (int i = 0; i < 1000; ++i) {
    const auto s = pacote::sufixo_unico();
    EXPECT_TRUE(std::regex_match(s, forma)) << s;
    EXPECT_TRUE(vistos.insert(s).second) << s;
  }
}

TEST(HoraDoRegistro, UtcAoSegundo) {
  // A time before 1970 gives the epoch, and 951782400 falls on the leap day of 2000.
  EXPECT_EQ(pacote::hora_do_registro(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(pacote::hora_do_registro(-1), "1970-01-01T00:00:00Z");
  EXPECT_EQ(pacote::hora_do_registro(1700000000), "2023-11-14T22:13:20Z");
  EXPECT_EQ(pacote::hora_do_registro(951782400), "2000-02-29T00:00:00Z");
}

// Zero attributes give no mode on any host. DOS reads only the low byte: 0x10 makes a folder, and
// 0x01 clears every write bit, so 0664 becomes 0444. Unix takes the high 16 bits without setuid,
// setgid and sticky, and gives 0 when they are empty. Other hosts use the high bits only when they
// are set.
TEST(ModoDaEntrada, DerivadoDoHostEDosAtributos) {
  constexpr std::uint8_t dos = 0, unix_ = 3, ntfs = 10;
  const struct {
    std::uint8_t host;
    std::uint32_t atributos;
    std::optional<std::uint32_t> modo;
    const char* por_que;
  } casos[] = {
      {unix_, 0, std::nullopt, "atributos zero"},
      {dos, 0, std::nullopt, "atributos zero, DOS"},
      {dos, 0x20, 0100664, "arquivo DOS"},
      {dos, 0x10, 040775, "pasta DOS"},
      {dos, 0x21, 0100444, "arquivo DOS só leitura"},
      {dos, 0x11, 040555, "pasta DOS só leitura"},
      {dos, 0100755u << 16, 0100664, "DOS ignora a parte alta"},
      {unix_, 0100755u << 16, 0100755, "arquivo Unix"},
      {unix_, 0120777u << 16, 0120777, "link Unix"},
      {unix_, 0104755u << 16, 0100755, "setuid tirado"},
      {unix_, 0107777u << 16, 0100777, "setuid, setgid e sticky tirados"},
      {unix_, 0x20, 0, "Unix sem parte alta"},
      {ntfs, 0100644u << 16, 0100644, "outro host com parte alta"},
      {ntfs, 0x20, std::nullopt, "outro host sem parte alta"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(pacote::modo_unix_da_entrada(c.host, c.atributos), c.modo) << c.por_que;
  }
}

// Matching goes by path components, so doubled and trailing slashes do not matter but letter case
// does, and an empty list matches nothing.
TEST(CaminhoNaLista, PorComponentes) {
  const std::vector<std::string> lista = {"/a/b.app", "/c/d.clap"};
  EXPECT_TRUE(pacote::caminho_na_lista("/a//b.app/", lista));
  EXPECT_FALSE(pacote::caminho_na_lista("/a/B.app", lista));
  EXPECT_FALSE(pacote::caminho_na_lista("/a/b.app", {}));
}

}  // namespace
