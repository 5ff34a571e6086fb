// Hostile packages: each is refused with its message, and nothing is written
// under the install folders (outside a staging folder that is removed again).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "apoio/fabrica.hpp"
#include "apoio/zip.hpp"
#include "apoio/zip_instalacao.hpp"
#include "pacote/manifesto.hpp"
#include "pacote/transacao.hpp"
#include "plataforma/arquivos.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using apoio::EntradaZip;
using apoio::ManifestoDeTeste;
namespace costura = plataforma::costura;

// The road of the installer child: the manifest text is read under every rule,
// then the transaction runs.
pacote::Resultado<pacote::Registro> instalar_pelo_texto(apoio::CasaDeTeste& casa,
                                                        const ManifestoDeTeste& m) {
  // Reads the manifest text for this product, version and platform. A refusal is passed back as
  // the install's failure without running the transaction.
  auto manifesto = pacote::ler_manifesto(apoio::texto(m), m.produto, m.versao, m.plataforma);
  if (!manifesto) return tornavex::falha(std::move(manifesto).erro());
  return pacote::instalar_pacote(*manifesto, casa.partes.string(), casa.locais);
}

// A package of an application and product data whose application part is
// replaced by the hostile entries.
ManifestoDeTeste com_parte(apoio::CasaDeTeste& casa, ManifestoDeTeste m,
                           const std::function<void(std::vector<EntradaZip>&)>& estragar,
                           std::size_t componente = 0) {
  // The whole valid package is written first. Then only one component's part is rebuilt from the
  // damaged entries, so the returned manifest still describes the intact ones. Index 0 is the
  // application.
  apoio::escrever_pacote(casa.partes, m);
  auto entradas = apoio::entradas_do_componente(m.componentes[componente]);
  estragar(entradas);
  apoio::escrever_parte(casa.partes, m.componentes[componente], apoio::bytes_do_zip(entradas));
  return m;
}

// Component 0 is the application and component 1 the product data.
ManifestoDeTeste pacote_base() {
  auto m = apoio::manifesto_valido();
  m.componentes.push_back(apoio::dados(m.produto));
  return m;
}

// Adds a regular file with Unix mode 0100644 in the upper 16 bits of the external attributes, with
// content "x" unless one is given.
void acrescentar(std::vector<EntradaZip>& v, std::string nome, std::string conteudo = "x") {
  v.push_back(
      EntradaZip{std::move(nome), std::move(conteudo), false, apoio::host_unix, 0100644u << 16});
}

// A package whose data file is named "presets/a b.txt", its part written with
// an `extra` entry when one is given, then the stored name `de` replaced by
// `para` (of the same length) and `ajuste` applied to the bytes when given.
using Ajuste = std::function<std::string(std::string)>;
// The replacement must keep the byte length. For example "presets/a b.txt" and "presets/a\0b.txt"
// are both 15 bytes.
ManifestoDeTeste com_nome_guardado(apoio::CasaDeTeste& casa, std::string_view de,
                                   std::string_view para, const std::string& extra = {},
                                   const Ajuste& ajuste = {}) {
  auto m = pacote_base();
  auto& dados = m.componentes[1];
  dados.arquivos[0].caminho = "presets/a b.txt";
  apoio::escrever_pacote(casa.partes, m);
  auto entradas = apoio::entradas_do_componente(dados);
  // The extra entry is added only when a name is given.
  if (!extra.empty()) acrescentar(entradas, extra);
  std::string zip = apoio::com_nome_guardado(apoio::bytes_do_zip(entradas), de, para);
  if (ajuste) zip = ajuste(std::move(zip));
  apoio::escrever_parte(casa.partes, dados, zip);
  return m;
}

// The expected error is compared as an integer type and an exact message.
struct Hostil {
  const char* nome;
  std::function<ManifestoDeTeste(apoio::CasaDeTeste&)> preparar;
  std::uint8_t tipo;
  std::string mensagem;
};

const std::string info = "Contents/Info.plist";

std::vector<Hostil> corpus() {
  return {
      {"sobe_de_pasta",
       [](auto& casa) {
         // The escaping paths below are refused with type 0, and the message repeats the stored
         // name.
         return com_parte(casa, pacote_base(), [](auto& v) { acrescentar(v, "../x"); });
       },
       0, "caminho inseguro: ../x"},
      {"absoluto",
       [](auto& casa) {
         return com_parte(casa, pacote_base(), [](auto& v) { acrescentar(v, "/tmp/x"); });
       },
       0, "caminho inseguro: /tmp/x"},
      {"sobe_no_meio",
       [](auto& casa) {
         return com_parte(casa, pacote_base(), [](auto& v) { acrescentar(v, "a/../../b"); });
       },
       0, "caminho inseguro: a/../../b"},
      {"barras_invertidas",
       [](auto& casa) {
         return com_parte(casa, pacote_base(), [](auto& v) { acrescentar(v, "..\\..\\x"); });
       },
       0, "caminho inseguro: ..\\..\\x"},
      {"so_barra",
       [](auto& casa) {
         // A bare slash leaves an empty name after the colon of the message.
         return com_parte(casa, pacote_base(), [](auto& v) { acrescentar(v, "/"); });
       },
       0, "caminho inseguro: "},
      {"nome_que_nao_e_ascii",
       [](auto& casa) {
         // A non-ASCII byte is refused as a platform rule (type 1), not as an unsafe path.
         return com_parte(casa, pacote_base(), [](auto& v) { acrescentar(v, "caf\x82.txt"); });
       },
       1, "o pacote Mac exige caminhos ASCII"},
      {"mesmo_nome_em_outra_caixa",
       [](auto& casa) {
         // This name differs from Contents/Info.plist only in case, yet is refused as a repeat, so
         // names are compared without case.
         return com_parte(casa, pacote_base(),
                          [](auto& v) { acrescentar(v, "Contents/INFO.plist", ""); });
       },
       1, "entrada repetida no ZIP"},
      {"pasta_com_conteudo",
       [](auto& casa) {
         // A name ending in a slash that still carries data.
         return com_parte(casa, pacote_base(), [](auto& v) { acrescentar(v, "Contents/", "x"); });
       },
       1, "diretório inesperado no ZIP"},
      {"pasta_sem_arquivo_abaixo",
       [](auto& casa) {
         return com_parte(casa, pacote_base(), [](auto& v) {
           // A folder entry (mode 040755) with no file under it is refused, whereas declared
           // folders above real files are accepted in a later test.
           v.push_back(EntradaZip{"Outra", "", false, apoio::host_unix, 040755u << 16, true});
         });
       },
       1, "diretório inesperado no ZIP"},
      {"entrada_nao_assinada",
       [](auto& casa) {
         // A file absent from the manifest.
         return com_parte(casa, pacote_base(),
                          [](auto& v) { acrescentar(v, "Contents/extra", ""); });
       },
       1, "entrada não assinada no ZIP"},
      {"link_guardado_como_arquivo",
       [](auto& casa) {
         auto m = pacote_base();
         m.componentes[0].arquivos.push_back(apoio::link_simbolico("Contents/atual", "MacOS"));
         // The manifest declares a link, but the archive stores it with regular-file mode bits.
         return com_parte(casa, m, [](auto& v) { v.back().atributos = 0100777u << 16; });
       },
       1, "tipo, tamanho ou permissões do ZIP diferem do manifesto"},
      {"link_com_outro_modo",
       [](auto& casa) {
         auto m = pacote_base();
         m.componentes[0].arquivos.push_back(apoio::link_simbolico("Contents/atual", "MacOS"));
         // The link type bits are kept but the permission bits no longer match the manifest.
         return com_parte(casa, m, [](auto& v) { v.back().atributos = 0120755u << 16; });
       },
       1, "tipo, tamanho ou permissões do ZIP diferem do manifesto"},
      {"arquivo_com_outro_modo",
       [](auto& casa) {
         // Only the second entry's mode is changed to 0644, which no longer matches its manifest
         // entry.
         return com_parte(casa, pacote_base(), [](auto& v) { v[1].atributos = 0100644u << 16; });
       },
       1, "tipo, tamanho ou permissões do ZIP diferem do manifesto"},
      {"link_que_sai_do_componente",
       [](auto& casa) {
         // The link is declared in the manifest itself and written whole. Only its target, which
         // climbs out of the component, makes it fail.
         auto m = pacote_base();
         m.componentes[0].arquivos.push_back(
             apoio::link_simbolico("Contents/fora", "../../Outro.app/Contents"));
         apoio::escrever_pacote(casa.partes, m);
         return m;
       },
       1, "link sai do componente"},
      {"entradas_de_host_msdos",
       [](auto& casa) {
         // Entries from an MS-DOS host carry no Unix mode, so their type and permissions cannot
         // match the manifest.
         return com_parte(casa, pacote_base(), [](auto& v) {
           for (auto& e : v) {
             e.host = apoio::host_msdos;
             e.atributos = 0x20;
           }
         });
       },
       1, "tipo, tamanho ou permissões do ZIP diferem do manifesto"},
      {"2001_entradas",
       [](auto& casa) {
         return com_parte(casa, pacote_base(), [](auto& v) {
           // Pads to 2001 entries, one past the 2000 accepted by
           // PastaDeclaradaEDoisMilEntradasSaoAceitas.
           for (int i = 0; v.size() < 2001; ++i) acrescentar(v, "x" + std::to_string(i), "");
         });
       },
       1, "ZIP Mac com entradas demais"},
      {"crc_errado",
       [](auto& casa) {
         // The manifest is intact and only the data part's stored CRC is wrong, so the failure
         // surfaces while extracting, as type 3.
         auto m = pacote_base();
         apoio::escrever_pacote(casa.partes, m);
         auto zip = apoio::bytes_do_zip(apoio::entradas_do_componente(m.componentes[1]));
         apoio::escrever_parte(casa.partes, m.componentes[1],
                               apoio::com_crc_errado(zip, "presets/inicial.txt"));
         return m;
       },
       3, "CRC error"},
      {"deflate_quebrado",
       [](auto& casa) {
         auto m = pacote_base();
         // Repetitive content deflates well, so the corrupted bytes land inside a real compressed
         // stream.
         m.componentes[1].arquivos[0].conteudo = std::string(5000, 'a');
         apoio::escrever_pacote(casa.partes, m, /*comprimir=*/true);
         auto zip = apoio::bytes_do_zip(
             apoio::entradas_do_componente(m.componentes[1], /*comprimir=*/true));
         apoio::escrever_parte(casa.partes, m.componentes[1],
                               apoio::com_dados_corrompidos(zip, "presets/inicial.txt"));
         return m;
       },
       3, "Zlib error: data error"},
      {"bomba_que_descomprime_alem_do_tamanho",
       [](auto& casa) {
         auto m = pacote_base();
         // The manifest and the archive's headers say 1000 bytes; the stream holds 8 MiB.
         m.componentes[1].arquivos[0].conteudo = std::string(1000, 'a');
         apoio::escrever_pacote(casa.partes, m);
         auto entradas = apoio::entradas_do_componente(m.componentes[1], /*comprimir=*/true);
         // 8 << 20 bytes is 8 MiB of stream behind a declared size of 1000; the refusal is the
         // manifest mismatch, not memory exhaustion.
         entradas[0].conteudo = std::string(8 << 20, 'a');
         auto zip = apoio::com_tamanho_declarado(apoio::bytes_do_zip(entradas),
                                                 "presets/inicial.txt", 1000);
         apoio::escrever_parte(casa.partes, m.componentes[1], zip);
         return m;
       },
       1, "conteúdo do ZIP difere do manifesto"},
      {"parte_um_byte_maior",
       [](auto& casa) {
         auto m = pacote_base();
         apoio::escrever_pacote(casa.partes, m);
         // One extra byte at the end of the data part, caught by the part's size check.
         std::FILE* f = std::fopen((casa.partes / m.componentes[1].arquivo_da_parte).c_str(), "ab");
         std::fputc('x', f);
         std::fclose(f);
         return m;
       },
       1, "tamanho da parte não confere"},
      {"parte_trocada",
       [](auto& casa) {
         auto m = pacote_base();
         apoio::escrever_pacote(casa.partes, m);
         auto outra = pacote_base();
         // Another package of the same layout whose data file differs in content only. Its
         // dados.zip replaces the signed one, so only the content check can catch it.
         outra.componentes[1].arquivos[0].conteudo = "volume=8\n";  // same size, other bytes
         apoio::escrever_pacote(casa.raiz / "outra", outra);
         fs::copy_file(casa.raiz / "outra" / "dados.zip", casa.partes / "dados.zip",
                       fs::copy_options::overwrite_existing);
         return m;
       },
       1, "parte não confere com o manifesto assinado"},
      {"parte_que_nao_e_zip",
       [](auto& casa) {
         auto m = pacote_base();
         apoio::escrever_pacote(casa.partes, m);
         // One hundred bytes with no ZIP structure; the message comes from the archive library.
         apoio::escrever_parte(casa.partes, m.componentes[1], std::string(100, 'z'));
         return m;
       },
       1, "Not a zip archive"},
      // The library shows a NUL byte of a stored name as a space; the name is
      // what is stored.
      {"nul_no_nome_guardado",
       [](auto& casa) { return com_nome_guardado(casa, "presets/a b.txt", "presets/a\0b.txt"s); },
       0, "caminho inseguro: presets/a\0b.txt"s},
      {"nul_no_nome_guardado_com_fim_de_64_bits",
       [](auto& casa) {
         // The s suffix keeps the embedded NUL; a plain literal would end the name at it. Here the
         // archive also uses the 64-bit form of its end.
         return com_nome_guardado(casa, "presets/a b.txt", "presets/a\0b.txt"s, "",
                                  apoio::com_fim_de_64_bits);
       },
       0, "caminho inseguro: presets/a\0b.txt"s},
      {"nul_em_nome_que_nao_e_utf8",
       [](auto& casa) { return com_nome_guardado(casa, "x y\x82", "x\0y\x82"s, "x y\x82"); }, 0,
       "caminho inseguro: x\0y\u00e9"s},
      {"arquivo_ausente_do_zip",
       [](auto& casa) {
         // Drops the first entry while the manifest still lists that file.
         return com_parte(casa, pacote_base(), [](auto& v) { v.erase(v.begin()); });
       },
       1, "arquivo ausente do ZIP"},
  };
}

// Parameters print by case name instead of as raw bytes.
void PrintTo(const Hostil& caso, std::ostream* os) { *os << caso.nome; }

class Hostis : public ::testing::TestWithParam<Hostil> {};

TEST_P(Hostis, RecusadoSemEscreverNada) {
  apoio::CasaDeTeste casa;
  const auto m = GetParam().preparar(casa);
  // Taken after the package is written, so only the install's own changes are compared.
  const auto antes = apoio::retrato(casa.casa);
  auto r = instalar_pelo_texto(casa, m);
  ASSERT_FALSE(r);
  EXPECT_EQ(int(r.erro().tipo), GetParam().tipo) << r.erro().mensagem;
  EXPECT_EQ(r.erro().mensagem, GetParam().mensagem);
  auto depois = apoio::retrato(casa.casa);
  // Only the records folder that holds the lock may have appeared, empty again.
  std::erase_if(depois, [&](const auto& e) {
    // New folders elsewhere are tolerated. New folders under Applications/Tornavex/ or any path
    // containing /Produtos/ must not appear.
    return !antes.contains(e.first) && e.second.starts_with("pasta ") &&
           !e.first.starts_with("Applications/Tornavex/") &&
           e.first.find("/Produtos/") == std::string::npos;
  });
  EXPECT_EQ(depois, antes);
}

INSTANTIATE_TEST_SUITE_P(Corpus, Hostis, ::testing::ValuesIn(corpus()),
                         [](const auto& i) { return std::string(i.param.nome); });

TEST(Hostis, PastaDeclaradaEDoisMilEntradasSaoAceitas) {
  apoio::CasaDeTeste casa;
  auto m = pacote_base();
  auto& dados = m.componentes[1];
  dados.arquivos.clear();
  // 100 files, each 19 folders deep, every folder with its own entry: 2000 entries.
  const std::string fundo = "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r";
  for (int i = 0; i < 100; ++i) {
    dados.arquivos.push_back(apoio::arquivo("f" + std::to_string(i) + "/" + fundo + "/x", "x"));
  }
  apoio::escrever_pacote(casa.partes, m);
  auto entradas = apoio::entradas_do_componente(dados);
  for (int i = 0; i < 100; ++i) {
    std::string pasta = "f" + std::to_string(i);
    entradas.push_back(EntradaZip{pasta, "", false, apoio::host_unix, 040755u << 16, true});
    for (std::size_t k = 0; k < fundo.size(); k += 2) {
      entradas.push_back(EntradaZip{pasta + "/" + fundo.substr(0, k + 1), "", false,
                                    apoio::host_unix, 040755u << 16, true});
    }
  }
  ASSERT_EQ(entradas.size(), 2000u);
  apoio::escrever_parte(casa.partes, dados, apoio::bytes_do_zip(entradas));
  auto r = instalar_pelo_texto(casa, m);
  ASSERT_TRUE(r) << r.erro().mensagem;
  // The deepest file of the last folder proves every level was created.
  EXPECT_TRUE(fs::exists(fs::path(casa.locais.dados) /
                         "sintetizador/f99/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/x"));
}

TEST(Hostis, NomeGuardadoComEspacoEAceito) {
  // The stored names are looked up through either form of the archive's end.
  for (const Ajuste& ajuste : {Ajuste{}, Ajuste{apoio::com_fim_de_64_bits}}) {
    apoio::CasaDeTeste casa;
    // The name is rewritten with itself, so only the library's own name lookup is exercised, with
    // and without the 64-bit end.
    const auto m = com_nome_guardado(casa, "presets/a b.txt", "presets/a b.txt", "", ajuste);
    auto r = instalar_pelo_texto(casa, m);
    ASSERT_TRUE(r) << r.erro().mensagem;
    EXPECT_TRUE(fs::exists(fs::path(casa.locais.dados) / "sintetizador/presets/a b.txt"));
  }
}

// A link planted in an install folder's path after staging and before the commit.
std::string desvio_origem;
// Globals, because the per-call callback below captures nothing.
std::string desvio_destino;
std::uint64_t plantar_na_chamada = 0;

// A dry run counts the mode changes of a clean install; the last of them marks the moment to plant
// the link.
TEST(Hostis, LinkPlantadoAntesDaEfetivacao) {
  std::uint64_t total = 0;
  {
    apoio::CasaDeTeste ensaio;
    auto m = pacote_base();
    apoio::escrever_pacote(ensaio.partes, m);
    costura::ligar();
    ASSERT_TRUE(instalar_pelo_texto(ensaio, m));
    total = costura::contagem(costura::Chamada::permissoes);
    costura::desligar();
  }
  apoio::CasaDeTeste casa;
  auto m = pacote_base();
  apoio::escrever_pacote(casa.partes, m);
  desvio_origem = casa.locais.programas;
  desvio_destino = (casa.raiz / "desviada").string();
  plantar_na_chamada = total;  // the last mode change: the temporary record's 0600
  costura::ligar();
  // At that call, the programs folder is moved away and a link to its new place is left at its old
  // path.
  costura::apos_cada_chamada([](costura::Chamada c, std::uint64_t) {
    if (c == costura::Chamada::permissoes &&
        costura::contagem(costura::Chamada::permissoes) == plantar_na_chamada) {
      ::rename(desvio_origem.c_str(), desvio_destino.c_str());
      ::symlink(desvio_destino.c_str(), desvio_origem.c_str());
    }
  });
  auto r = instalar_pelo_texto(casa, m);
  costura::desligar();
  // The link in the destination is refused, and the checks that follow show nothing went through
  // it, no record or data folder exists, and no staging folder remains.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.erro(),
            (pacote::ErroDoPacote{pacote::TipoDeErro::recusa, "link no destino de instalação"}));
  // Nothing reached the folder behind the link, and no record was written.
  EXPECT_TRUE(apoio::retrato(desvio_destino).empty());
  EXPECT_FALSE(fs::exists(fs::path(casa.locais.instalados) / "sintetizador.json"));
  EXPECT_FALSE(fs::exists(fs::path(casa.locais.dados) / "sintetizador"));
  EXPECT_TRUE(apoio::com_prefixo(apoio::retrato(casa.casa), ".tnvnovo-").empty());
}

}  // namespace
