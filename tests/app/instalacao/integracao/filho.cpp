// The installer child run as a black box: the built executable with the system
// switch, request files, HOME set to a temporary folder; exit codes, the disk
// afterwards and the last-error file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../ambiente.hpp"
#include "instalacao/modo_sistema.hpp"
#include "pacote/manifesto.hpp"

namespace {

namespace fs = std::filesystem;
using teste::Casa;
using teste::escrever;
using teste::filho;
using teste::ler;

// 2 × 1024 × 1024 bytes.
constexpr std::size_t kDoisMiB = 2097152;
// The tests compare these texts exactly against the last-error file.
const std::string kSemAssinatura = "o pacote não tem a assinatura da Tornavex";
const std::string kTravado = "há outra operação ou operação interrompida neste produto";

// A product with an application bundle and a data folder.
apoio::ManifestoDeTeste produto_completo(const std::string& versao = "1.0.0") {
  // Component 0 is the application bundle and component 1 is the data folder.
  // InstalaAtualizaERemove edits componentes[1].arquivos[0] on that basis.
  auto m = apoio::manifesto_valido();
  m.versao = versao;
  m.componentes.push_back(apoio::dados(m.produto));
  return m;
}

// Nothing of the product on disk: no folders, no record, no lock, no leftovers.
void sem_vestigios(const Casa& casa, const std::string& por_que) {
  // Checks the bundle and data folder, then the record and the lock.
  EXPECT_FALSE(fs::exists(casa.bundle())) << por_que;
  EXPECT_FALSE(fs::exists(fs::path(casa.locais().dados) / "sintetizador")) << por_que;
  EXPECT_FALSE(fs::exists(casa.registro("sintetizador"))) << por_que;
  EXPECT_FALSE(fs::exists(casa.trava("sintetizador"))) << por_que;
  // Temporary entries with these name markers must not remain in the programs, data or records
  // folders.
  EXPECT_TRUE(Casa::sobras(casa.locais().programas, ".tnv").empty()) << por_que;
  EXPECT_TRUE(Casa::sobras(casa.locais().dados, ".tnv").empty()) << por_que;
  EXPECT_TRUE(Casa::sobras(casa.instalados(), ".registro-").empty()) << por_que;
}

// Every malformed call or request ends with 10 and leaves the earlier last-error text in place.
TEST(Filho, ChamadaOuPedidoRuimDa10ENaoEscreveNada) {
  Casa casa;
  // Seeding "antigo" shows whether the child writes the last-error file at all.
  escrever(casa.ultimo_erro(), "antigo");
  const fs::path pedidos = casa.raiz() / "pedidos";
  const auto pedido = [&](const std::string& nome, const std::string& texto) {
    escrever(pedidos / nome, texto);
    return (pedidos / nome).native();
  };
  // Used only in the three-argument case, so that the argument count is the only thing wrong
  // there.
  const std::string valido = pedido("valido.json", R"({"produto":"sintetizador"})");
  // A folder with a .json name, so only the type of the path is wrong.
  fs::create_directories(pedidos / "pasta.json");

  struct {
    const char* por_que;
    std::vector<std::string> argumentos;
  } const casos[] = {
      {"no arguments", {}},
      {"the word alone", {"desinstalar"}},
      {"three arguments", {"desinstalar", valido, "extra"}},
      {"the request file is missing", {"desinstalar", (pedidos / "falta.json").native()}},
      {"the request path is a folder", {"desinstalar", (pedidos / "pasta.json").native()}},
      {"a request of 2 MiB and one byte",
       {"desinstalar",
        pedido("grande.json", R"({"produto":"sintetizador"})" + std::string(kDoisMiB - 25, ' '))}},
      {"not UTF-8", {"desinstalar", pedido("latin1.json", "{\"produto\":\"sintetizador\xe7\"}")}},
      {"not a request", {"desinstalar", pedido("texto.json", R"("sintetizador")")}},
      {"produto missing", {"desinstalar", pedido("sem.json", R"({"versao":"1"})")}},
      {"an upper-case letter in produto",
       {"desinstalar", pedido("maiuscula.json", R"({"produto":"Sintetizador"})")}},
      {"produto of 65 bytes",
       {"desinstalar", pedido("longo.json", R"({"produto":")" + std::string(65, 'a') + "\"}")}},
      {"an empty produto", {"desinstalar", pedido("vazio.json", R"({"produto":""})")}},
  };
  for (const auto& caso : casos) {
    EXPECT_EQ(filho(caso.argumentos), 10) << caso.por_que;
    // Each rejection is checked right after its call, so one case writing the file would not be
    // hidden by a later one.
    EXPECT_EQ(ler(casa.ultimo_erro()), "antigo") << caso.por_que;
  }
  // Confirms the file really is one byte over the limit, so that case tests the limit and not
  // something else.
  EXPECT_EQ(fs::file_size(pedidos / "grande.json"), kDoisMiB + 1);
}

TEST(Filho, ArgumentoQueNaoEUtf8EncerraCom101) {
  // Bad UTF-8 in any argument, argv[0] included, ends with 101 before the last-error file is
  // touched.
  Casa casa;
  escrever(casa.ultimo_erro(), "antigo");
  const std::string valido = casa.pedido_de_remocao("sintetizador").native();
  struct {
    const char* por_que;
    std::vector<std::string> argumentos;
    std::optional<std::string> nome;  // the program path, when not the real one
  } const casos[] = {
      {"the request path", {"desinstalar", "/tmp/pedido-\xff.json"}, std::nullopt},
      {"the operation word", {"desinstalar\xc3"}, std::nullopt},
      // Without the check the call itself would be valid (15) or short (10).
      {"the program path", {"desinstalar", valido}, "/tmp/tornavex-\xff"},
      {"the program path, no further argument", {}, "tornavex-\xc3"},
  };
  // The nome field replaces the program path the child sees; when it is nullopt the real path is
  // used.
  for (const auto& caso : casos) {
    EXPECT_EQ(filho(caso.argumentos, caso.nome), 101) << caso.por_que;
  }
  EXPECT_EQ(ler(casa.ultimo_erro()), "antigo");
}

TEST(Filho, PalavraDesconhecidaDa10EEscreveOMotivo) {
  // An unknown word gets past the argument and request checks, so unlike the 10 cases above the
  // child does write its reason.
  Casa casa;
  const auto pedido = casa.pedido_de_remocao("sintetizador");
  for (const char* palavra : {"reparar", "Instalar", ""}) {
    EXPECT_EQ(filho({palavra, pedido.native()}), 10) << palavra;
    EXPECT_EQ(ler(casa.ultimo_erro()), "operação desconhecida") << palavra;
  }
}

TEST(Filho, PedidoAceitoPorLinkEComDoisMiBExatos) {
  Casa casa;
  const fs::path real = casa.raiz() / "real.json";
  const std::string texto = R"({"produto":"sintetizador"})";
  // Padded with newlines to exactly kDoisMiB bytes; the limit itself is accepted.
  escrever(real, texto + std::string(kDoisMiB - texto.size(), '\n'));
  // The request is reached through a symlink, which the child follows.
  fs::create_symlink(real, casa.raiz() / "link.json");
  // Accepted, so the removal goes on and finds nothing installed.
  EXPECT_EQ(filho({"desinstalar", (casa.raiz() / "link.json").native()}), 15);
  EXPECT_EQ(ler(casa.ultimo_erro()), "produto não instalado pelo Hub");
}

TEST(Filho, SemPastaDoUsuarioDa16SemEscrever) {
  Casa casa;
  escrever(casa.ultimo_erro(), "antigo");
  const auto pedido = casa.pedido_de_remocao("sintetizador");
  // An unset, relative or empty HOME each gives 16.
  for (const char* home : {static_cast<const char*>(nullptr), "relativa/casa", ""}) {
    if (home == nullptr) {
      unsetenv("HOME");
    } else {
      setenv("HOME", home, 1);
    }
    EXPECT_EQ(filho({"desinstalar", pedido.native()}), 16) << (home ? home : "unset");
  }
  // Restored because setenv changes this process, and later tests in it rely on HOME pointing at
  // the Casa.
  setenv("HOME", casa.home().c_str(), 1);
  EXPECT_EQ(ler(casa.ultimo_erro()), "antigo");
}

TEST(Filho, InstalaAtualizaERemove) {
  Casa casa;
  // Seeded so the test can show that a successful install removes the last-error file.
  escrever(casa.ultimo_erro(), "falha anterior");

  auto v1 = produto_completo("1.0.0");
  ASSERT_EQ(filho({"instalar", casa.baixar(v1).native()}), 0);
  const fs::path executavel = casa.bundle() / "Contents" / "MacOS" / "sintetizador";
  const fs::path preset =
      fs::path(casa.locais().dados) / "sintetizador" / "presets" / "inicial.txt";
  EXPECT_EQ(ler(executavel), "#!/bin/sh\nexit 0\n");
  // perms::mask strips everything but the permission bits before comparing.
  EXPECT_EQ(fs::status(executavel).permissions() & fs::perms::mask, fs::perms(0755));
  EXPECT_EQ(ler(preset), "volume=7\n");
  // The record is written with a space after the colon, so the exact text "versao": "1.0.0" is
  // searched for.
  EXPECT_NE(ler(casa.registro("sintetizador"))->find(R"("versao": "1.0.0")"), std::string::npos);
  EXPECT_FALSE(fs::exists(casa.trava("sintetizador")));
  EXPECT_FALSE(fs::exists(casa.ultimo_erro())) << "a success removes the last error";

  auto v2 = produto_completo("2.0.0");
  // The update changes only the preset's content, so the new text in the file shows the update
  // replaced it.
  v2.componentes[1].arquivos[0].conteudo = "volume=9\n";
  ASSERT_EQ(filho({"instalar", casa.baixar(v2).native()}), 0);
  EXPECT_EQ(ler(preset), "volume=9\n");
  EXPECT_NE(ler(casa.registro("sintetizador"))->find(R"("versao": "2.0.0")"), std::string::npos);
  EXPECT_TRUE(Casa::sobras(casa.locais().programas, ".tnv").empty());

  // Seeded again to show that a successful removal also clears the file.
  escrever(casa.ultimo_erro(), "falha anterior");
  ASSERT_EQ(filho({"desinstalar", casa.pedido_de_remocao("sintetizador").native()}), 0);
  sem_vestigios(casa, "after the removal");
  EXPECT_FALSE(fs::exists(casa.ultimo_erro()));
  // The install folders themselves stay.
  EXPECT_TRUE(fs::is_directory(casa.locais().programas));

  // A second removal finds no record and ends with 15.
  EXPECT_EQ(filho({"desinstalar", casa.pedido_de_remocao("sintetizador").native()}), 15);
  EXPECT_EQ(ler(casa.ultimo_erro()), "produto não instalado pelo Hub");
}

TEST(Filho, RemocaoComUmaPastaJaAusente) {
  Casa casa;
  auto m = produto_completo();
  ASSERT_EQ(filho({"instalar", casa.baixar(m).native()}), 0);
  // The data folder is deleted behind the installer's back. Removal must still end with 0 and
  // leave nothing behind.
  fs::remove_all(fs::path(casa.locais().dados) / "sintetizador");
  EXPECT_EQ(filho({"desinstalar", casa.pedido_de_remocao("sintetizador").native()}), 0);
  sem_vestigios(casa, "one folder was already gone");
}

TEST(Filho, PacoteNaoProvadoDa11) {
  // A key pair from another seed, not the test key used by casa.baixar by default.
  const apoio::ParDeChaves estranha = apoio::chave_da_semente({7});

  struct Caso {
    const char* por_que;
    std::function<fs::path(Casa&)> preparar;
    std::string mensagem;  // empty: compare with what the manifest reader says
  };
  // Setting atalho on component 0 breaks a manifest rule. A lambda is used so the check below can
  // rebuild the same manifest.
  const auto regra_quebrada = [] {
    auto m = apoio::manifesto_valido();
    m.componentes[0].atalho = "Sintetizador";
    return m;
  };
  const Caso casos[] = {
      {"signed by another key",
       [&](Casa& casa) {
         auto m = apoio::manifesto_valido();
         return casa.baixar(m, estranha);
       },
       kSemAssinatura},
      {"the signature of another version",
       [&](Casa& casa) {
         auto m = apoio::manifesto_valido();
         const auto arquivo = casa.baixar(m);
         // The request is edited after signing. The signature covers manifest, product and version
         // together (compare apoio::assinar below), so it no longer matches.
         auto pedido = *app::ler_pedido(*ler(arquivo));
         pedido.versao = "9.9.9";
         return casa.escrever_pedido(pedido, arquivo);
       },
       kSemAssinatura},
      {"a signed manifest that breaks a rule",
       [&](Casa& casa) {
         auto m = regra_quebrada();
         return casa.baixar(m);
       },
       ""},
      {"an archive entry with an unsafe name",
       [&](Casa& casa) {
         auto m = apoio::manifesto_valido();
         return casa.baixar(
             m, apoio::chave_de_teste(), [](const fs::path& pasta, apoio::ManifestoDeTeste& mm) {
               auto entradas = apoio::entradas_do_componente(mm.componentes[0]);
               entradas[0].nome = "../fora.txt";
               apoio::escrever_parte(pasta, mm.componentes[0], apoio::bytes_do_zip(entradas));
             });
       },
       "caminho inseguro: ../fora.txt"},
  };
  for (const auto& caso : casos) {
    Casa casa;
    const fs::path pedido = caso.preparar(casa);
    EXPECT_EQ(filho({"instalar", pedido.native()}), 11) << caso.por_que;
    std::string esperado = caso.mensagem;
    // The expected message is taken from ler_manifesto on the same manifest, so the test follows
    // that reader's wording.
    if (esperado.empty()) {
      const auto m = regra_quebrada();
      const std::string texto = apoio::texto(m);
      const auto lido = pacote::ler_manifesto(texto, m.produto, m.versao, m.plataforma);
      ASSERT_FALSE(lido.ok());
      esperado = lido.erro().mensagem;
    }
    EXPECT_EQ(ler(casa.ultimo_erro()), esperado) << caso.por_que;
    sem_vestigios(casa, caso.por_que);
  }
}

// A request file holds at most 2 MiB, so a manifest this large never reaches the
// child through a file; the executor is called in-process.
TEST(ExecutarPedido, ManifestoDeAteDoisMiB) {
  // At exactly kDoisMiB the manifest installs. One byte more is refused with 11 and the
  // missing-signature text, even though it was freshly signed over the padded text.
  for (const std::size_t tamanho : {kDoisMiB, kDoisMiB + 1}) {
    Casa casa;
    auto m = apoio::manifesto_valido();
    auto pedido = *app::ler_pedido(*ler(casa.baixar(m)));
    // Spaces are appended after the manifest text, and the signature on the next line is made over
    // the padded text.
    pedido.manifesto.resize(tamanho, ' ');
    pedido.assinatura = apoio::assinar(pedido.manifesto, pedido.produto, pedido.versao);
    const auto r = app::executar_pedido(pedido, "instalar", casa.locais());
    if (tamanho == kDoisMiB) {
      EXPECT_TRUE(r.ok()) << r.erro().mensagem;
      EXPECT_TRUE(fs::is_directory(casa.bundle()));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.erro(), (app::FalhaDoFilho{app::CodigoDeSaida{11}, kSemAssinatura}));
      sem_vestigios(casa, "one byte over");
    }
  }
}

TEST(Filho, ProdutoTravadoDa13) {
  Casa casa;
  auto m = apoio::manifesto_valido();
  const auto instalar = casa.baixar(m);
  // An empty file at the lock path is enough to block the product.
  escrever(casa.trava("sintetizador"), "");
  EXPECT_EQ(filho({"instalar", instalar.native()}), 13);
  EXPECT_EQ(ler(casa.ultimo_erro()), kTravado);
  EXPECT_FALSE(fs::exists(casa.bundle()));

  fs::remove(casa.trava("sintetizador"));
  ASSERT_EQ(filho({"instalar", instalar.native()}), 0);
  escrever(casa.trava("sintetizador"), "");
  // The lock also blocks removal, and the bundle, record and lock all stay as they were.
  EXPECT_EQ(filho({"desinstalar", casa.pedido_de_remocao("sintetizador").native()}), 13);
  EXPECT_EQ(ler(casa.ultimo_erro()), kTravado);
  EXPECT_TRUE(fs::is_directory(casa.bundle()));
  EXPECT_TRUE(fs::exists(casa.registro("sintetizador")));
  EXPECT_TRUE(fs::exists(casa.trava("sintetizador"))) << "the lock is someone else's";
}

TEST(Filho, FalhaDoSistemaDa16) {
  {
    Casa casa;
    auto m = apoio::manifesto_valido();
    const auto pedido_arquivo = casa.baixar(m);
    auto pedido = *app::ler_pedido(*ler(pedido_arquivo));
    // The parts path points at a folder that does not exist. The last-error file holds the
    // system's text for ENOENT.
    pedido.partes = (casa.raiz() / "sumiu").native();
    EXPECT_EQ(filho({"instalar", casa.escrever_pedido(pedido, pedido_arquivo).native()}), 16);
    EXPECT_EQ(ler(casa.ultimo_erro()), std::string(std::strerror(ENOENT)));
    sem_vestigios(casa, "parts folder missing");
  }
  {
    // A deflated entry whose stream stops inside a block header that can never
    // be valid, after a block that already gave the whole content: the size,
    // CRC-32 and digest of what came out all agree, yet the stream is broken.
    Casa casa;
    auto m = produto_completo();
    m.componentes[1].arquivos[0].conteudo = "hello";
    const auto pedido = casa.baixar(
        m, apoio::chave_de_teste(), [](const fs::path& pasta, apoio::ManifestoDeTeste& mm) {
          // Component 1 is the data folder, whose only file content is set to "hello" above.
          auto& dados = mm.componentes[1];
          const std::string fluxo{'\x00', '\x05', '\x00', '\xfa', '\xff', 'h',    'e',
                                  'l',    'l',    'o',    '\x04', '\x03', '\x14', '\x03'};
          const std::string zip = apoio::com_fluxo_comprimido(
              apoio::bytes_do_zip(apoio::entradas_do_componente(dados, /*comprimir=*/true)),
              dados.arquivos[0].caminho, fluxo);
          apoio::escrever_parte(pasta, dados, zip);
        });
    EXPECT_EQ(filho({"instalar", pedido.native()}), 16);
    // The expected text is the decompression library's message, written as is to the last-error
    // file.
    EXPECT_EQ(ler(casa.ultimo_erro()), "Zlib error: data error");
    sem_vestigios(casa, "deflate stream cut inside a block header");
  }
  {
    // The records folder is a file: the failure cannot be written down either.
    Casa casa;
    // A file sits where the records folder should be. The install ends with 16 and the file's
    // content is left unchanged.
    escrever(casa.instalados(), "não é pasta");
    auto m = apoio::manifesto_valido();
    EXPECT_EQ(filho({"instalar", casa.baixar(m).native()}), 16);
    EXPECT_EQ(ler(casa.instalados()), "não é pasta");
  }
}

TEST(Filho, UltimoErroCortadoEm2000Caracteres) {
  Casa casa;
  // "ç" is two bytes: the cut counts characters.
  std::string nome = "../";
  for (int i = 0; i < 2500; ++i) nome += "ç";
  auto m = apoio::manifesto_valido();
  const auto pedido = casa.baixar(
      m, apoio::chave_de_teste(), [&](const fs::path& pasta, apoio::ManifestoDeTeste& mm) {
        auto entradas = apoio::entradas_do_componente(mm.componentes[0]);
        entradas[0].nome = nome;
        apoio::escrever_parte(pasta, mm.componentes[0], apoio::bytes_do_zip(entradas));
      });
  EXPECT_EQ(filho({"instalar", pedido.native()}), 11);
  std::string esperado = "caminho inseguro: ../";
  // "caminho inseguro: ../" is 21 characters, so 1979 ç bring the kept text to 2000 characters,
  // which is 3979 bytes.
  for (int i = 0; i < 2000 - 21; ++i) esperado += "ç";
  EXPECT_EQ(ler(casa.ultimo_erro()), esperado);
  // No temporary entry with the "erro-" marker may remain in the records folder after the error is
  // written.
  EXPECT_TRUE(Casa::sobras(casa.instalados(), "erro-").empty());
}

}  // namespace
