// The installed-state report of a product installed by the install transaction,
// in both shapes, and the integrity check against changes made on disk.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../ambiente.hpp"
#include "instalacao/estado_instalado.hpp"
#include "pacote/transacao.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using teste::Casa;
using teste::escrever;

// A bundle with two links inside it, and a data folder.
apoio::ManifestoDeTeste produto(const std::string& versao = "1.0.0") {
  // Starts from the valid test manifest and overrides only the version, so tests that install
  // twice in one Casa get separate parts folders from instalar.
  auto m = apoio::manifesto_valido();
  m.versao = versao;
  // The Integridade cases rewrite this link's target with spellings that must count as the same
  // target and others that must not.
  m.componentes[0].arquivos.push_back(
      apoio::link_simbolico("Contents/Resources/executavel", "../MacOS/sintetizador"));
  // Recorded as "./sintetizador". Integridade expects a target read back as "sintetizador" to
  // count as changed, but ".//sintetizador/." to count as intact.
  m.componentes[0].arquivos.push_back(
      apoio::link_simbolico("Contents/MacOS/atalho", "./sintetizador"));
  // The data folder is appended after the bundle, so it is component index 1. ComRegistro depends
  // on that when it deletes the folder and checks componentes[1].
  m.componentes.push_back(apoio::dados(m.produto));
  return m;
}

// Installs `m` in-process and gives the manifest as the offer would carry it.
pacote::Manifesto instalar(Casa& casa, apoio::ManifestoDeTeste& m) {
  // The folder name includes the version, so installs of different versions in the same Casa do
  // not write over each other's parts.
  const fs::path partes = casa.raiz() / ("partes-" + m.versao);
  const pacote::Manifesto manifesto = apoio::escrever_pacote(partes, m);
  // The failure is recorded with EXPECT rather than ASSERT because a helper that returns a value
  // cannot use ASSERT; the manifest is returned either way.
  const auto registro = pacote::instalar_pacote(manifesto, partes.native(), casa.locais());
  EXPECT_TRUE(registro.ok()) << registro.erro().mensagem;
  return manifesto;
}

// Without an install record the report has only five keys: no versao, inteiro or aberto.
TEST(EstadoInstalado, SemRegistro) {
  Casa casa;
  // Comparing whole dump() strings works because nlohmann::json keeps object keys in sorted order,
  // so the text is the same on every run.
  EXPECT_EQ(
      app::estado_instalado(casa.locais(), "sintetizador", nullptr).dump(),
      R"({"abrir":false,"atualizar":false,"componentes":[],"disponivel":null,"origem":null})");

  // The offer's components are listed without looking at the disk.
  auto m = produto();
  const auto oferta = apoio::escrever_pacote(casa.raiz() / "partes", m);
  // The bundle and data folder exist on disk, yet each component stays "presente":false. Without a
  // record only the offer's list is reported.
  fs::create_directories(casa.bundle());
  fs::create_directories(fs::path(casa.locais().dados) / "sintetizador");
  EXPECT_EQ(app::estado_instalado(casa.locais(), "sintetizador", &oferta).dump(),
            R"({"abrir":false,"atualizar":false,"componentes":[)"
            R"({"id":"sintetizador","nome":"Sintetizador.app","presente":false},)"
            R"({"id":"dados","nome":"Dados","presente":false}],)"
            R"("disponivel":"1.0.0","origem":null})");
}

TEST(EstadoInstalado, ComRegistro) {
  Casa casa;
  auto m = produto("1.0.0");
  const pacote::Manifesto instalado = instalar(casa, m);

  // With a record and no offer, versao comes from the record, origem is "hub", and componentes is
  // empty because there is no offer to list.
  EXPECT_EQ(app::estado_instalado(casa.locais(), "sintetizador", nullptr).dump(),
            R"({"aberto":false,"abrir":true,"atualizar":false,"componentes":[],)"
            R"("disponivel":null,"inteiro":true,"origem":"hub","versao":"1.0.0"})");

  // atualizar is true whenever the offered version string differs from the installed one. Order is
  // not considered, and even a trailing space counts as different.
  struct {
    const char* por_que;
    std::string versao_oferecida;
    bool atualizar;
  } const casos[] = {
      {"the same version", "1.0.0", false},
      {"an older version is still another", "0.9.0", true},
      {"one byte more", "1.0.0 ", true},
  };
  for (const auto& caso : casos) {
    // The offer copies the installed manifest and changes only the version, so the same two
    // components are listed as present in every case.
    pacote::Manifesto oferta = instalado;
    oferta.versao = caso.versao_oferecida;
    const json estado = app::estado_instalado(casa.locais(), "sintetizador", &oferta);
    EXPECT_EQ(estado["atualizar"], caso.atualizar) << caso.por_que;
    EXPECT_EQ(estado["disponivel"], caso.versao_oferecida) << caso.por_que;
    EXPECT_EQ(estado["componentes"].dump(),
              R"([{"id":"sintetizador","nome":"Sintetizador.app","presente":true},)"
              R"({"id":"dados","nome":"Dados","presente":true}])")
        << caso.por_que;
  }

  // Removing the data folder after install marks component 1 as absent and makes inteiro false,
  // even with an offer of the same version.
  fs::remove_all(fs::path(casa.locais().dados) / "sintetizador");
  const json estado = app::estado_instalado(casa.locais(), "sintetizador", &instalado);
  EXPECT_EQ(estado["componentes"][1]["presente"], false);
  EXPECT_EQ(estado["inteiro"], false);
}

TEST(EstadoInstalado, Integridade) {
  // Every path is built from the Casa passed in, because each case installs into its own fresh
  // Casa.
  const auto arquivo = [](const Casa& c) {
    return c.bundle() / "Contents" / "MacOS" / "sintetizador";
  };
  const auto link = [](const Casa& c) {
    return c.bundle() / "Contents" / "Resources" / "executavel";
  };
  const auto trocar = [](const fs::path& l, const std::string& alvo) {
    // The old link is removed first because create_symlink fails if the path already exists.
    fs::remove(l);
    fs::create_symlink(alvo, l);
  };
  const auto trocar_link = [&](const Casa& c, const std::string& alvo) { trocar(link(c), alvo); };
  const auto atalho = [](const Casa& c) { return c.bundle() / "Contents" / "MacOS" / "atalho"; };
  struct {
    const char* por_que;
    std::function<void(const Casa&)> mexer;
    bool inteiro;
  } const casos[] = {
      {"untouched", [](const Casa&) {}, true},
      {"mode changed", [&](const Casa& c) { fs::permissions(arquivo(c), fs::perms(0700)); }, false},
      {"one byte more",
       [&](const Casa& c) { std::ofstream(arquivo(c), std::ios::app | std::ios::binary) << "x"; },
       false},
      {"same size, other bytes",
       [&](const Casa& c) {
         // One byte is overwritten in place, so the size matches the record and only the content
         // check can catch the change.
         std::string conteudo = *teste::ler(arquivo(c));
         conteudo[0] = '?';
         escrever(arquivo(c), conteudo);
       },
       false},
      {"a recorded file gone", [&](const Casa& c) { fs::remove(arquivo(c)); }, false},
      {"an extra file in an installed folder",
       [](const Casa& c) { escrever(c.bundle() / "Contents" / "extra.txt", ""); }, false},
      {"an extra empty folder is fine",
       [](const Casa& c) { fs::create_directories(c.bundle() / "Contents" / "Vazia"); }, true},
      {"the link points elsewhere", [&](const Casa& c) { trocar_link(c, "../MacOS/outro"); },
       false},
      {"the link written with a doubled slash",
       [&](const Casa& c) { trocar_link(c, "..//MacOS/sintetizador"); }, true},
      {"the link with a trailing slash and a dot",
       [&](const Casa& c) { trocar_link(c, "../MacOS/./sintetizador/"); }, true},
      {"a leading ./ added", [&](const Casa& c) { trocar_link(c, "./../MacOS/sintetizador"); },
       false},
      {"a link recorded as ./x that reads x",
       [&](const Casa& c) { trocar(atalho(c), "sintetizador"); }, false},
      {"a link recorded as ./x that reads .//x/.",
       [&](const Casa& c) { trocar(atalho(c), ".//sintetizador/."); }, true},
      {"the link replaced by the file it named",
       [&](const Casa& c) {
         // A regular file with the same bytes now sits where a link was recorded, so the entry
         // type is checked as well as the content.
         fs::remove(link(c));
         fs::copy_file(arquivo(c), link(c));
       },
       false},
      {"a file replaced by a link to a copy",
       [&](const Casa& c) {
         // The copy gets mode 0755 and the same bytes, so only the change from a file to a link
         // can make the install not intact.
         fs::copy_file(arquivo(c), c.raiz() / "copia");
         fs::permissions(c.raiz() / "copia", fs::perms(0755));
         fs::remove(arquivo(c));
         fs::create_symlink(c.raiz() / "copia", arquivo(c));
       },
       false},
  };
  for (const auto& caso : casos) {
    // A fresh Casa and a fresh install for each case keep one case's change from affecting the
    // next.
    Casa casa;
    auto m = produto();
    (void)instalar(casa, m);
    caso.mexer(casa);
    const json estado = app::estado_instalado(casa.locais(), "sintetizador", nullptr);
    // Changes on disk never alter origem; only inteiro reflects them.
    EXPECT_EQ(estado["origem"], "hub") << caso.por_que;
    EXPECT_EQ(estado["inteiro"], caso.inteiro) << caso.por_que;
  }
}

}  // namespace
