// The install transaction against a real disk: each road it can take and what it
// leaves behind (installed folders, record, staging paths, temporary record, lock).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>

#include "apoio/fabrica.hpp"
#include "apoio/zip.hpp"
#include "apoio/zip_instalacao.hpp"
#include "pacote/registro.hpp"
#include "pacote/transacao.hpp"
#include "plataforma/arquivos.hpp"

namespace {

namespace fs = std::filesystem;
using apoio::CasaDeTeste;
using apoio::ManifestoDeTeste;
using Retrato = std::map<std::string, std::string>;
namespace costura = plataforma::costura;

// `apoio::duas_partes`, optionally without its CLAP plug-in.
ManifestoDeTeste versao(const std::string& v, bool com_clap = true) {
  auto m = apoio::duas_partes(v);
  if (!com_clap) m.componentes.pop_back();
  return m;
}

pacote::Resultado<pacote::Registro> instalar(CasaDeTeste& casa, ManifestoDeTeste m,
                                             bool comprimir = false) {
  const auto manifesto = apoio::escrever_pacote(casa.partes, m, comprimir);
  return pacote::instalar_pacote(manifesto, casa.partes.string(), casa.locais);
}

// The home without the download folder.
Retrato disco(const CasaDeTeste& casa) { return apoio::retrato(casa.casa); }

// `depois` equals `antes` except for folders that did not exist before (the
// parents that the transaction makes and keeps).
void sem_mudanca(const Retrato& antes, Retrato depois) {
  std::erase_if(depois, [&](const auto& e) {
    return !antes.contains(e.first) && e.second.starts_with("pasta ");
  });
  EXPECT_EQ(antes, depois);
}

Retrato sobras(const Retrato& r) {
  Retrato s = apoio::com_prefixo(r, ".tnvnovo-");
  s.merge(apoio::com_prefixo(r, ".registro-"));
  for (const auto& [k, v] : r) {
    if (k.ends_with(".lock")) s.emplace(k, v);
  }
  return s;
}

// Open descriptors of this process: every road closes the part files it opened.
std::size_t descritores_abertos() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

const std::string registro_rel = apoio::registro_rel;
const std::string app_rel = apoio::app_rel;
const std::string clap_rel = apoio::clap_rel;

class Transacao : public ::testing::Test {
 protected:
  void TearDown() override { costura::desligar(); }
  CasaDeTeste casa;
};

TEST_F(Transacao, PrimeiraInstalacaoPoeTudoNoLugarComModosExatos) {
  const mode_t anterior = umask(077);  // the modes must not depend on it
  auto r = instalar(casa, versao("1.0.0"), /*comprimir=*/true);
  umask(anterior);
  ASSERT_TRUE(r) << r.erro().mensagem;

  const auto d = disco(casa);
  EXPECT_TRUE(sobras(d).empty());
  EXPECT_EQ(d.at(app_rel), "pasta 493");
  EXPECT_EQ(d.at(app_rel + "/Contents"), "pasta 493");
  EXPECT_EQ(d.at(app_rel + "/Contents/Resources/sons"), "pasta 493");
  EXPECT_EQ(d.at(app_rel + "/Contents/MacOS/sintetizador"),
            "arquivo 493 #!/bin/sh\nexit 0\nversao 1.0.0\n");
  EXPECT_EQ(d.at(app_rel + "/Contents/Info.plist").substr(0, 12), "arquivo 420 ");
  EXPECT_EQ(d.at(app_rel + "/Contents/Resources/atual"), "link ../MacOS/sintetizador");
  EXPECT_EQ(d.at(clap_rel + "/Contents/MacOS/sintetizador").substr(0, 12), "arquivo 493 ");
  EXPECT_EQ(d.at(registro_rel).substr(0, 12), "arquivo 384 ");  // 0600

  // The file is the writer's text of the returned record, and reads back as it.
  const auto texto = pacote::texto_do_registro(*r);
  ASSERT_TRUE(texto);
  EXPECT_EQ(apoio::ler_arquivo(casa.casa / registro_rel), *texto);
  const auto lido = pacote::ler_registro("sintetizador", casa.locais);
  ASSERT_TRUE(lido);
  EXPECT_EQ(*lido, *r);
}

TEST_F(Transacao, RegistroInstaladoIgualAoModelo) {
  auto r = instalar(casa, versao("1.0.0"));
  ASSERT_TRUE(r) << r.erro().mensagem;
  std::string esperado =
      apoio::ler_arquivo(fs::path(std::getenv("TORNAVEX_FONTES")) /
                         "tests/pacote/integracao/dados/registro-instalado.json");
  ASSERT_FALSE(esperado.empty());
  esperado = std::regex_replace(esperado, std::regex("@CASA@"), casa.casa.string());
  std::string obtido = apoio::ler_arquivo(casa.casa / registro_rel);
  const std::regex criado("\"criado\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\"");
  ASSERT_TRUE(std::regex_search(obtido, criado));
  obtido = std::regex_replace(obtido, criado, "\"criado\": \"@CRIADO@\"");
  EXPECT_EQ(obtido, esperado);
  struct stat st {};
  ASSERT_EQ(stat((casa.casa / registro_rel).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Transacao, AtualizacaoTrocaCadaComponenteEApagaAsVersoesAnteriores) {
  ASSERT_TRUE(instalar(casa, versao("1.0.0", /*com_clap=*/false)));
  // Same application, plus a new component: one exchange and one rename.
  auto r = instalar(casa, versao("2.0.0"));
  ASSERT_TRUE(r) << r.erro().mensagem;
  const auto d = disco(casa);
  EXPECT_TRUE(sobras(d).empty());
  EXPECT_EQ(d.at(app_rel + "/Contents/MacOS/sintetizador"),
            "arquivo 493 #!/bin/sh\nexit 0\nversao 2.0.0\n");
  EXPECT_TRUE(d.contains(clap_rel + "/Contents/Info.plist"));
  EXPECT_EQ(pacote::ler_registro("sintetizador", casa.locais)->versao, "2.0.0");

  ASSERT_TRUE(instalar(casa, versao("3.0.0")));
  EXPECT_TRUE(sobras(disco(casa)).empty());
  EXPECT_EQ(disco(casa).at(clap_rel + "/Contents/MacOS/sintetizador"),
            "arquivo 493 #!/bin/sh\nexit 0\nversao 3.0.0\n");
}

// One row per road of the transaction: what it must leave on the disk.
struct Estrada {
  const char* nome;
  // Prepares the disk (and the seam) and gives the package to install.
  ManifestoDeTeste (*preparar)(CasaDeTeste& casa);
  std::uint8_t tipo;
  std::string mensagem;  // a regular expression
  bool sucesso = false;
};

ManifestoDeTeste instalada_1_0(CasaDeTeste& casa) {
  EXPECT_TRUE(instalar(casa, versao("1.0.0")));
  return versao("2.0.0");
}

const Estrada estradas[] = {
    {"falha_na_verificacao_do_segundo_arquivo",
     [](CasaDeTeste& casa) {
       auto m = instalada_1_0(casa);
       m.componentes[1].arquivos[0].conteudo += "!";  // the archive no longer matches
       m.componentes[1].arquivos[0].tamanho = m.componentes[1].arquivos[0].conteudo.size() - 1;
       return m;
     },
     1, "tipo, tamanho ou permissões do ZIP diferem do manifesto"},
    {"falha_no_preparo_destino_alheio",
     [](CasaDeTeste& casa) {
       EXPECT_TRUE(instalar(casa, versao("1.0.0", false)));
       fs::create_directories(casa.casa / clap_rel / "alheio");
       return versao("2.0.0");
     },
     1, "já existe um bundle ou pasta que não foi instalado pelo Hub"},
    {"recusa_que_remove_componente",
     [](CasaDeTeste& casa) {
       instalada_1_0(casa);
       return versao("2.0.0", false);
     },
     1, "esta atualização remove componentes; desinstale a versão anterior primeiro"},
    {"falha_no_registro_provisorio",
     [](CasaDeTeste& casa) {
       auto m = instalada_1_0(casa);
       costura::ligar();
       std::uint64_t arquivos = 0;
       for (const auto& c : m.componentes) {
         for (const auto& a : c.arquivos) arquivos += a.link ? 0 : 1;
       }
       // Every regular file is flushed, then the record.
       costura::programar_falha(costura::Chamada::descarregar, arquivos + 1, ENOSPC);
       return m;
     },
     3, "No space left on device"},
    {"falha_na_efetivacao_desfeita",
     [](CasaDeTeste& casa) {
       auto m = instalada_1_0(casa);
       costura::ligar();
       costura::programar_falha(costura::Chamada::renomear, 1, EIO);  // the record's rename
       return m;
     },
     3, "Input/output error"},
    {"desfazer_falhou",
     [](CasaDeTeste& casa) {
       auto m = instalada_1_0(casa);
       costura::ligar();
       costura::programar_falha(costura::Chamada::renomear, 1, EIO);
       costura::programar_falha(costura::Chamada::trocar, 3, EIO);  // undo of the second one
       return m;
     },
     1,
     "não foi possível desfazer a troca; preserve .*/CLAP/\\.tnvnovo-[0-9a-f-]+ para "
     "recuperação: Input/output error"},
    {"sucesso", instalada_1_0, 0, "", true},
};

void PrintTo(const Estrada& caso, std::ostream* os) { *os << caso.nome; }

class Estradas : public ::testing::TestWithParam<Estrada> {
 protected:
  void TearDown() override { costura::desligar(); }
};

TEST_P(Estradas, DeixaODiscoComoATabelaDiz) {
  const Estrada& e = GetParam();
  CasaDeTeste casa;
  auto m = e.preparar(casa);
  const auto antes = disco(casa);
  const auto registro_antes = apoio::ler_arquivo(casa.casa / registro_rel);
  const auto descritores = descritores_abertos();
  auto r = instalar(casa, m);
  costura::desligar();
  EXPECT_EQ(descritores_abertos(), descritores);
  const auto depois = disco(casa);

  if (e.sucesso) {
    ASSERT_TRUE(r) << r.erro().mensagem;
    EXPECT_EQ(pacote::ler_registro("sintetizador", casa.locais)->versao, "2.0.0");
    EXPECT_TRUE(sobras(depois).empty());
    return;
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(int(r.erro().tipo), e.tipo) << r.erro().mensagem;
  EXPECT_TRUE(std::regex_match(r.erro().mensagem, std::regex(e.mensagem))) << r.erro().mensagem;
  EXPECT_EQ(apoio::ler_arquivo(casa.casa / registro_rel), registro_antes);
  EXPECT_TRUE(apoio::com_prefixo(depois, ".registro-").empty());
  for (const auto& [k, v] : depois) EXPECT_FALSE(k.ends_with(".lock")) << k;

  if (std::string(e.nome) != "desfazer_falhou") {
    sem_mudanca(antes, depois);
    EXPECT_TRUE(sobras(depois).empty());
    return;
  }
  // The application was put in place before the plug-in whose undo failed: both
  // hold the new version, and the plug-in's staging folder keeps the old one.
  EXPECT_EQ(depois.at(app_rel + "/Contents/MacOS/sintetizador"),
            "arquivo 493 #!/bin/sh\nexit 0\nversao 2.0.0\n");
  EXPECT_EQ(depois.at(clap_rel + "/Contents/MacOS/sintetizador"),
            "arquivo 493 #!/bin/sh\nexit 0\nversao 2.0.0\n");
  const auto guardadas = apoio::com_prefixo(depois, ".tnvnovo-");
  ASSERT_EQ(guardadas.size(), 2u);  // one kept per component put in place
  const std::string preservada = r.erro().mensagem.substr(
      r.erro().mensagem.find("preserve ") + 9,
      r.erro().mensagem.find(" para ") - r.erro().mensagem.find("preserve ") - 9);
  EXPECT_EQ(apoio::ler_arquivo(fs::path(preservada) / "Contents/MacOS/sintetizador"),
            "#!/bin/sh\nexit 0\nversao 1.0.0\n");
}

INSTANTIATE_TEST_SUITE_P(Tabela, Estradas, ::testing::ValuesIn(estradas),
                         [](const auto& i) { return std::string(i.param.nome); });

TEST_F(Transacao, RegistroQueNaoPodeSerRenomeadoDesfazAPrimeiraInstalacao) {
  // The record's path is a folder: the final rename fails after both renames.
  fs::create_directories(casa.casa / registro_rel / "ocupado");
  const auto antes = disco(casa);
  auto r = instalar(casa, versao("1.0.0"));
  ASSERT_FALSE(r);
  EXPECT_EQ(int(r.erro().tipo), 3);
  const auto depois = disco(casa);
  sem_mudanca(antes, depois);
  EXPECT_FALSE(fs::exists(casa.casa / app_rel));
}

TEST_F(Transacao, CaminhoDeCasaQueNaoEUtf8FalhaNoEscritorDoRegistro) {
  CasaDeTeste estranha("casa\xff");
  ManifestoDeTeste m = versao("1.0.0");
  const auto manifesto = apoio::escrever_pacote(estranha.partes, m);
  auto r = pacote::instalar_pacote(manifesto, estranha.partes.string(), estranha.locais);
  ASSERT_FALSE(r);
  EXPECT_EQ(int(r.erro().tipo), 1);
  EXPECT_NE(r.erro().mensagem.find("invalid UTF-8 byte"), std::string::npos) << r.erro().mensagem;
  const auto d = apoio::retrato(estranha.casa);
  EXPECT_TRUE(sobras(d).empty());
  EXPECT_FALSE(fs::exists(estranha.casa / app_rel));
}

TEST_F(Transacao, PastaDeDownloadNaoMuda) {
  ManifestoDeTeste m = versao("1.0.0");
  const auto manifesto = apoio::escrever_pacote(casa.partes, m);
  const auto antes = apoio::retrato(casa.partes);
  ASSERT_TRUE(pacote::instalar_pacote(manifesto, casa.partes.string(), casa.locais));
  EXPECT_EQ(apoio::retrato(casa.partes), antes);
}

TEST_F(Transacao, PastaDeDownloadVaziaEAPastaDeTrabalho) {
  // Parts named on their own are looked for where the process runs, never at
  // the root of the file system.
  ManifestoDeTeste m = versao("1.0.0");
  const auto manifesto = apoio::escrever_pacote(casa.partes, m);
  const fs::path antes = fs::current_path();
  fs::current_path(casa.partes);
  auto r = pacote::instalar_pacote(manifesto, "", casa.locais);
  fs::current_path(antes);
  ASSERT_TRUE(r) << r.erro().mensagem;
  EXPECT_TRUE(fs::exists(casa.casa / app_rel));
}

TEST_F(Transacao, ProdutoTravadoNaoEInstalado) {
  ASSERT_TRUE(pacote::travar_produto(casa.locais.instalados, "sintetizador"));
  auto r = instalar(casa, versao("1.0.0"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.erro().mensagem, "há outra operação ou operação interrompida neste produto");
  EXPECT_FALSE(fs::exists(casa.casa / app_rel));
  // The lock is someone else's: it stays.
  EXPECT_TRUE(fs::exists(fs::path(casa.locais.instalados) / "sintetizador.lock"));
}

}  // namespace
