// The installation commands against the demo store over TLS, with this test
// program as its own installer child: install (with its events), update, repair,
// every way a part can go wrong, a sign-out between parts, a running application,
// an operation already under way, removal, open and show.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../instalacao/ambiente.hpp"
#include "agente.hpp"
#include "apoio/zip.hpp"
#include "casca/casca.hpp"
#include "comandos.hpp"
#include "estado.hpp"
#include "instalacao/lancamento.hpp"
#include "instalacao/modo_sistema.hpp"
#include "instalacao/pedido.hpp"
#include "instalar/ambiente.hpp"
#include "instalar/instalar.hpp"
#include "instalar/ofertas.hpp"
#include "instalar/produto.hpp"
#include "loja/sessao.hpp"
#include "loja_demo/catalogo.hpp"
#include "loja_demo/loja_demo.hpp"
#include "pacote/registro.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kVitrine = "tornavex-vitrine";  // an application and three plug-ins
constexpr const char* kReverb = "reverb-catedral";    // two plug-ins, two parts

// One captured progress event, with the state of the download folder at the moment it was sent.
struct Evento {
  json carga;
  bool downloads_vazios;  // nothing left under "pacotes" when it was sent
};

class Comandos : public ::testing::Test {
 protected:
  // Builds the store client with the test CA and signs in the demo account. The folder opener only
  // records what it would show, while the application opener launches for real. Every event is
  // recorded together with whether the download folder was empty when it was sent.
  void SetUp() override {
    auto agente =
        app::criar_agente(apoio::ler_arquivo(fs::path(TORNAVEX_APOIO_DIR) / "tls" / "ca.pem"));
    ASSERT_TRUE(agente) << agente.erro();
    estado = std::make_shared<app::Estado>(loja.url(), std::move(agente).valor());
    app::guardar_sessao(*estado, loja.token_de(loja_demo::conta_demo().email));
    ambiente.estado = estado;
    ambiente.pasta_de_cache = casa.raiz() / "cache";
    ambiente.abridor.mostrar_pasta = [this](std::string_view pasta) {
      mostradas.emplace_back(pasta);
      return tornavex::Resultado<void, std::string>();
    };
    ambiente.abridor.abrir_app = plataforma::lancar_bundle;
    ambiente.emitir_download = [this](const json& carga) {
      // The lock guards `eventos`, because events can come from two installs running on different
      // threads, as in DuasInstalacoesAoMesmoTempo.
      std::lock_guard trava(m);
      eventos.push_back({carga, downloads_vazios()});
    };
  }

  // Returns true when the folder is missing or empty. The error_code overloads keep a filesystem
  // error from throwing here.
  bool downloads_vazios() const {
    std::error_code ec;
    const fs::path pacotes = ambiente.pasta_de_cache / "pacotes";
    return !fs::exists(pacotes, ec) || fs::is_empty(pacotes, ec);
  }

  tornavex::Resultado<json, std::string> instalar(const std::string& produto) {
    return app::instalar_bloqueante(ambiente, produto);
  }

  // Returns a null JSON on failure, so a failing expectation still lets the test go on.
  json instalar_ok(const std::string& produto) {
    auto r = instalar(produto);
    EXPECT_TRUE(r) << (r ? "" : r.erro());
    return r ? *r : json();
  }

  std::vector<json> cargas() {
    std::lock_guard trava(m);
    std::vector<json> c;
    for (const Evento& e : eventos) c.push_back(e.carga);
    return c;
  }

  fs::path bundle_da_vitrine() const {
    return fs::path(casa.locais().programas) / "TornavexVitrine.app";
  }

  // `rfind` with position 0 tests for the prefix, so only part downloads are counted.
  std::size_t pedidos_de_partes() const {
    std::size_t n = 0;
    for (const auto& p : loja.pedidos_vistos()) n += p.caminho.rfind("/api/pacotes/", 0) == 0;
    return n;
  }

  teste::Casa casa;
  loja_demo::LojaDemo loja;
  std::shared_ptr<app::Estado> estado;
  app::Ambiente ambiente;
  std::mutex m;
  std::vector<Evento> eventos;
  std::vector<std::string> mostradas;
};

// The request the last installer child was given.
app::Pedido pedido_copiado(const fs::path& copia) {
  auto texto = teste::ler(copia);
  EXPECT_TRUE(texto);
  auto pedido = app::ler_pedido(texto.value_or(""));
  EXPECT_TRUE(pedido);
  return pedido ? *pedido : app::Pedido{};
}

TEST_F(Comandos, InstalacaoCompletaComSeusEventos) {
  const fs::path copia = casa.raiz() / "pedido-copiado.json";
  // The variable is set only around this install, so later children in the process make no copy.
  setenv("TNV_COPIA_DO_PEDIDO", copia.c_str(), 1);
  const json r = instalar_ok(kVitrine);
  unsetenv("TNV_COPIA_DO_PEDIDO");
  const auto& pacote = loja_demo::catalogo().pacotes.at(kVitrine);
  EXPECT_EQ(r["origem"], "hub");
  EXPECT_EQ(r["versao"], pacote.versao);
  EXPECT_EQ(r["inteiro"], true);
  EXPECT_EQ(r["abrir"], true);
  EXPECT_EQ(r["atualizar"], false);
  EXPECT_EQ(r["componentes"].size(), 4u);
  const app::Pedido pedido = pedido_copiado(copia);
  EXPECT_EQ(pedido.produto, kVitrine);
  EXPECT_EQ(pedido.versao, pacote.versao);
  EXPECT_EQ(pedido.manifesto, pacote.manifesto);
  EXPECT_EQ(pedido.assinatura, pacote.assinatura);
  // The parts travel to the child as a path inside the cache's "pacotes" folder.
  EXPECT_EQ(fs::path(pedido.partes).parent_path(), ambiente.pasta_de_cache / "pacotes");
  EXPECT_FALSE(pedido.teste_em || pedido.chave_admin || pedido.chave_publica);

  const std::uint64_t total = pacote.tamanho;
  // The package must span several progress steps for the step checks below to mean anything.
  ASSERT_GT(total, 2u * 524288u);
  std::lock_guard trava(m);
  ASSERT_GE(eventos.size(), 3u);
  std::uint64_t anterior = 0;
  // All events except the last two are "baixando". Consecutive events must be more than 524288
  // bytes apart, and at most 65536 bytes beyond that.
  for (std::size_t i = 0; i + 2 < eventos.size(); ++i) {
    const json& e = eventos[i].carga;
    EXPECT_EQ(e["fase"], "baixando");
    EXPECT_EQ(e["produto"], kVitrine);
    EXPECT_EQ(e["total"], total);
    const std::uint64_t feitos = e["feitos"];
    EXPECT_GT(feitos - anterior, 524288u) << i;
    EXPECT_LE(feitos - anterior, 524288u + 65536u) << i;
    anterior = feitos;
  }
  EXPECT_LE(total - anterior, 524288u);  // otherwise one more event was due
  // Each step is at most 589824 bytes, so a 3,000,000-byte package needs at least 5 download
  // events.
  EXPECT_GE(eventos.size() - 2, total / (524288u + 65536u));
  // The "instalando" event reports the full total and is sent while the parts are still on disk.
  // The "pronto" event comes only after they have been removed.
  EXPECT_EQ(
      eventos[eventos.size() - 2].carga,
      json({{"fase", "instalando"}, {"feitos", total}, {"produto", kVitrine}, {"total", total}}));
  EXPECT_EQ(eventos.back().carga, json({{"produto", kVitrine}, {"pronto", true}}));
  EXPECT_TRUE(eventos.back().downloads_vazios);
  EXPECT_FALSE(eventos[eventos.size() - 2].downloads_vazios);

  // Every part asked for once, each with the session token.
  std::size_t partes = 0;
  for (const auto& p : loja.pedidos_vistos()) {
    if (p.caminho.rfind("/api/pacotes/", 0) != 0) continue;
    ++partes;
    // Each part request carries exactly one authorization header.
    EXPECT_EQ(p.quantos("authorization"), 1u);
  }
  EXPECT_EQ(partes, 4u);
  // The offer is remembered for a removal without an `instalados` call.
  const auto lembrado = app::buscar_pacote_verificado(*estado, kVitrine);
  ASSERT_TRUE(lembrado);
  EXPECT_EQ(lembrado->manifesto, pacote.manifesto);
}

// Lowering the version in the record makes the store report an update. A byte appended to an
// installed file makes the product report as not whole. Installing again fixes both.
TEST_F(Comandos, AtualizaERepara) {
  instalar_ok(kReverb);
  const fs::path registro = casa.registro(kReverb);
  // An older installed version: the record says so.
  json velho = json::parse(*teste::ler(registro));
  velho["versao"] = "0.9.0";
  teste::escrever(registro, velho.dump(2));
  fs::permissions(registro, fs::perms::owner_read | fs::perms::owner_write);
  const auto& pacote = loja_demo::catalogo().pacotes.at(kReverb);
  auto antes = app::instalados_bloqueante(
      *estado,
      {{kReverb, app::PacoteDaBiblioteca{pacote.versao, pacote.manifesto, pacote.assinatura}}});
  ASSERT_TRUE(antes);
  EXPECT_EQ((*antes)[kReverb]["atualizar"], true);
  json r = instalar_ok(kReverb);
  EXPECT_EQ(r["versao"], pacote.versao);
  EXPECT_EQ(r["atualizar"], false);

  // A damaged installed file is put right by installing again.
  const auto lido = pacote::ler_registro(kReverb, casa.locais());
  ASSERT_TRUE(lido);
  const std::string arquivo = lido->arquivos.front().caminho;
  { std::ofstream(arquivo, std::ios::app) << "x"; }
  // A null offer asks about the installed product without supplying one.
  r = app::instalados_bloqueante(*estado, {{kReverb, std::nullopt}}).valor()[kReverb];
  EXPECT_EQ(r["inteiro"], false);
  r = instalar_ok(kReverb);
  EXPECT_EQ(r["inteiro"], true);
}

// Failures in a part request happen after the download folder exists, so they must end with the
// folder removed and a closing "pronto" event. Failures in the install request happen before, so
// no event is sent at all.
TEST_F(Comandos, FalhasDoDownloadDeixamAPastaRemovidaEOEventoDeFechamento) {
  using loja_demo::Desvio;
  struct Caso {
    const char* nome;
    std::string prefixo;
    Desvio desvio;
    std::string mensagem;
    bool dentro_do_download;  // from there on: folder removed, closing event
    // The endless redirect case needs its deviation to apply to 6 answers, so every redirect in
    // the loop is deviated.
    int vezes = 1;            // answers that the deviation takes
  } casos[] = {
      {"part one byte short", "/api/pacotes/",
       loja_demo::com_corpo_alterado([](std::string& b) { b.pop_back(); }),
       std::string(app::kParteNaoConfere), true},
      {"part one byte long", "/api/pacotes/",
       loja_demo::com_corpo_alterado([](std::string& b) { b += 'x'; }),
       std::string(app::kParteMaior), true},
      {"part with other content", "/api/pacotes/",
       loja_demo::com_corpo_alterado([](std::string& b) { b[b.size() / 2] ^= 1; }),
       std::string(app::kParteNaoConfere), true},
      {"connection dropped mid-part", "/api/pacotes/", loja_demo::com_queda(200000),
       std::string(app::kConexaoCaiu), true},
      {"part not found", "/api/pacotes/", loja_demo::com_status(404, "parte não encontrada"),
       "parte não encontrada", true},
      {"part refused without a body", "/api/pacotes/", loja_demo::com_html(502),
       "o servidor recusou o pedido", true},
      {"part refused, its body cut", "/api/pacotes/",
       loja_demo::com_queda(loja_demo::com_status(404, "parte não encontrada"), 5),
       "o servidor recusou o pedido", true},
      {"part redirected to an unusable address", "/api/pacotes/",
       loja_demo::com_redirecionamento(302, "ftp://exemplo.com/parte"),
       "sem conexão com o servidor; confira a internet", true},
      {"part redirected without end", "/api/pacotes/",
       loja_demo::com_redirecionamento(302, "/api/pacotes/de-novo"),
       "sem conexão com o servidor; confira a internet", true, 6},
      {"install request refused", "/api/instalar", loja_demo::com_status(403, "sem licença"),
       "sem licença", false},
      {"download id of 31 digits", "/api/instalar",
       loja_demo::com_corpo(200, json{{"download", std::string(31, 'a')}}.dump()),
       "resposta inválida do servidor", false},
      {"offer not signed", "/api/instalar",
       [](loja_demo::Resposta& r) {
         // A single trailing space in the manifest is enough to fail the signature check.
         json j = json::parse(r.corpo);
         j["manifesto"] = j["manifesto"].get<std::string>() + " ";
         r.corpo = j.dump();
       },
       std::string(app::kSemAssinatura), false},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    {
      std::lock_guard trava(m);
      eventos.clear();
    }
    // The deviation applies to requests whose path starts with the prefix, for `vezes` answers.
    loja.desviar(c.prefixo, c.desvio, c.vezes);
    auto r = instalar(kReverb);
    // Deviations are cleared before the checks, so the next case starts with an unaltered store.
    loja.limpar_desvios();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erro(), c.mensagem);
    EXPECT_TRUE(downloads_vazios());
    // A failed install does not leave its offer remembered, and does not create a record.
    EXPECT_FALSE(app::buscar_pacote_verificado(*estado, kReverb));
    EXPECT_FALSE(fs::exists(casa.registro(kReverb)));
    std::lock_guard trava(m);
    if (c.dentro_do_download) {
      ASSERT_FALSE(eventos.empty());
      EXPECT_EQ(eventos.back().carga, json({{"produto", kReverb}, {"pronto", true}}));
      EXPECT_TRUE(eventos.back().downloads_vazios);
    } else {
      EXPECT_TRUE(eventos.empty());
    }
  }
}

TEST_F(Comandos, ExcecaoNoDownloadAindaRemoveAPastaEFecha) {
  // An exception thrown while the body is received (here by the progress event,
  // as memory running out would) leaves through the command, not through the
  // HTTP library, and still removes the folder and closes the card.
  struct Caso {
    const char* nome;
    const char* fase;  // the event that throws
  } casos[] = {
      {"while a part arrives", "baixando"},
      {"once every part is in", "instalando"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    {
      std::lock_guard trava(m);
      eventos.clear();
    }
    // The emitter throws at the chosen phase and records every other event, so the closing event
    // shows whether cleanup ran.
    ambiente.emitir_download = [this, fase = std::string(c.fase)](const json& carga) {
      if (carga.value("fase", "") == fase) throw std::runtime_error("sem memória");
      std::lock_guard trava(m);
      eventos.push_back({carga, downloads_vazios()});
    };
    EXPECT_THROW((void)instalar(kVitrine), std::runtime_error);
    EXPECT_TRUE(downloads_vazios());
    EXPECT_FALSE(fs::exists(casa.registro(kVitrine)));
    std::lock_guard trava(m);
    ASSERT_FALSE(eventos.empty());
    EXPECT_EQ(eventos.back().carga, json({{"produto", kVitrine}, {"pronto", true}}));
    EXPECT_TRUE(eventos.back().downloads_vazios);
  }
}

// Each check is made before any download starts, so no event is sent, no download folder is
// created and no part is requested.
TEST_F(Comandos, FalhasAntesDoDownloadNaoDeixamNada) {
  struct Caso {
    const char* nome;
    std::function<void()> preparar;
    std::string produto;
    std::string mensagem;
  } casos[] = {
      {"invalid product id", [] {}, "Reverb-Catedral", "código inválido"},
      {"signed out", [this] { app::guardar_sessao(*estado, std::nullopt); }, kReverb,
       "entre na sua conta"},
      {"no home folder", [] { unsetenv("HOME"); }, kReverb, "pasta do usuário ausente"},
      {"no cache folder", [this] { ambiente.pasta_de_cache.clear(); }, kReverb,
       "the application's cache folder is unknown"},
  };
  const fs::path cache = ambiente.pasta_de_cache;
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    c.preparar();
    auto r = instalar(c.produto);
    // HOME, the cache folder and the session are restored before the assertions, because an
    // environment variable left unset would carry into later tests in this process.
    setenv("HOME", casa.home().c_str(), 1);
    ambiente.pasta_de_cache = cache;
    app::guardar_sessao(*estado, loja.token_de(loja_demo::conta_demo().email));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erro(), c.mensagem);
    EXPECT_TRUE(cargas().empty());
    EXPECT_FALSE(fs::exists(cache / "pacotes"));
    EXPECT_EQ(pedidos_de_partes(), 0u);
  }
}

// Signing out while the first part is served makes the command stop before requesting the second
// part. It still removes the folder and sends the closing event.
TEST_F(Comandos, SaidaDaContaEntreDuasPartes) {
  // While the first part is served, the user signs out.
  loja.desviar("/api/pacotes/",
               [this](loja_demo::Resposta&) { app::guardar_sessao(*estado, std::nullopt); });
  auto r = instalar(kReverb);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.erro(), "entre na sua conta");
  EXPECT_EQ(pedidos_de_partes(), 1u);
  EXPECT_TRUE(downloads_vazios());
  std::lock_guard trava(m);
  ASSERT_FALSE(eventos.empty());
  EXPECT_EQ(eventos.back().carga, json({{"produto", kReverb}, {"pronto", true}}));
}

// Starts a copy of `sleep` from inside the bundle's "Contents/MacOS".
pid_t iniciar_dentro(const fs::path& bundle) {
  // Copies `sleep` into the bundle's MacOS folder and runs it for 60 seconds. Returns -1 if it
  // cannot be started; the caller must kill and reap it.
  const fs::path programa = bundle / "Contents" / "MacOS" / "espera";
  fs::copy_file("/bin/sleep", programa, fs::copy_options::overwrite_existing);
  fs::permissions(programa, fs::perms::owner_all);
  const std::string caminho = programa.native();
  char segundos[] = "60";
  char* argv[] = {const_cast<char*>(caminho.c_str()), segundos, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, caminho.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

// A running application blocks an update before any part is requested or any event is sent, and
// also blocks removal. The record stays in place.
TEST_F(Comandos, AplicativoEmExecucaoImpedeAtualizarEDesinstalar) {
  instalar_ok(kVitrine);
  const pid_t pid = iniciar_dentro(bundle_da_vitrine());
  ASSERT_GT(pid, 0);
  // Forgetting the earlier requests makes the count below cover only the refused update.
  loja.esquecer_pedidos_vistos();
  {
    std::lock_guard trava(m);
    eventos.clear();
  }
  auto r = instalar(kVitrine);
  ASSERT_FALSE(r);
  // The update refusal names the application, unlike the fixed removal message.
  EXPECT_EQ(r.erro(), "Feche o Tornavex Vitrine antes de atualizar.");
  EXPECT_EQ(pedidos_de_partes(), 0u);
  EXPECT_TRUE(cargas().empty());
  auto d = app::desinstalar_bloqueante(ambiente, kVitrine);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.erro(), app::kFecheParaDesinstalar);
  EXPECT_TRUE(fs::exists(casa.registro(kVitrine)));
  // The process is killed and reaped so no copy of `sleep` outlives the test.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST_F(Comandos, OutraOperacaoNoMesmoProduto) {
  // The product's lock is held, as by another installer child still at work.
  fs::create_directories(casa.instalados());
  // An existing lock file makes the child exit with 13. Its detail reaches the message after the
  // generic sentence.
  teste::escrever(casa.trava(kReverb), "");
  auto r = instalar(kReverb);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.erro(), StartsWith("Não deu para concluir (código 13)."));
  EXPECT_THAT(r.erro(), HasSubstr("há outra operação ou operação interrompida neste produto"));
  EXPECT_TRUE(downloads_vazios());
  EXPECT_FALSE(app::buscar_pacote_verificado(*estado, kReverb));
}

TEST_F(Comandos, DuasInstalacoesAoMesmoTempo) {
  // Whichever child comes second while the first works is refused by the lock;
  // children that do not overlap both succeed. Either way the product ends whole.
  // (The refusal's detail comes from the one last-error file, which the other
  // child's success may have removed by the time it is read.)
  tornavex::Resultado<json, std::string> a = tornavex::falha(std::string()),
                                         b = tornavex::falha(std::string());
  std::thread outra([&] { b = instalar(kReverb); });
  a = instalar(kReverb);
  outra.join();
  // Any refusal must be the lock's code 13, whatever its detail.
  for (const auto* r : {&a, &b}) {
    if (!*r) {
      EXPECT_THAT(r->erro(), StartsWith("Não deu para concluir (código 13).")) << r->erro();
    }
  }
  // At least one install must succeed, and the product must end whole, with no lock and no parts
  // left.
  EXPECT_TRUE(a || b);
  auto estado_final = app::instalados_bloqueante(*estado, {{kReverb, std::nullopt}});
  ASSERT_TRUE(estado_final);
  EXPECT_EQ((*estado_final)[kReverb]["inteiro"], true);
  EXPECT_FALSE(fs::exists(casa.trava(kReverb)));
  EXPECT_TRUE(downloads_vazios());
}

// A removal with a remembered offer sends its manifest and version, but no parts. The result still
// lists the offer's four components and its version as available, and the offer stays remembered
// afterwards.
TEST_F(Comandos, DesinstalarComESemOfertaLembrada) {
  instalar_ok(kVitrine);
  const fs::path copia = casa.raiz() / "pedido-copiado.json";
  setenv("TNV_COPIA_DO_PEDIDO", copia.c_str(), 1);
  auto r = app::desinstalar_bloqueante(ambiente, kVitrine);
  ASSERT_TRUE(r) << r.erro();
  const auto& pacote = loja_demo::catalogo().pacotes.at(kVitrine);
  EXPECT_EQ((*r)["origem"], nullptr);
  EXPECT_EQ((*r)["disponivel"], pacote.versao);
  EXPECT_EQ((*r)["componentes"].size(), 4u);
  EXPECT_FALSE(fs::exists(bundle_da_vitrine()));
  const fs::path pasta = ambiente.pasta_de_cache / "desinstalar";
  // The removal's working folder under the cache remains, but is left empty.
  EXPECT_TRUE(fs::is_directory(pasta));
  EXPECT_TRUE(fs::is_empty(pasta));
  EXPECT_TRUE(app::buscar_pacote_verificado(*estado, kVitrine));
  app::Pedido pedido = pedido_copiado(copia);
  EXPECT_EQ(pedido.manifesto, pacote.manifesto);
  EXPECT_EQ(pedido.versao, pacote.versao);
  EXPECT_EQ(pedido.partes, "");

  // No copy is taken of the install's request, so the next copy comes from the removal alone.
  unsetenv("TNV_COPIA_DO_PEDIDO");
  instalar_ok(kReverb);
  setenv("TNV_COPIA_DO_PEDIDO", copia.c_str(), 1);
  // Forgetting the offer makes the removal send a request with only `produto`.
  app::lembrar_pacote(*estado, kReverb, std::nullopt);
  r = app::desinstalar_bloqueante(ambiente, kReverb);
  unsetenv("TNV_COPIA_DO_PEDIDO");
  ASSERT_TRUE(r) << r.erro();
  pedido = pedido_copiado(copia);
  EXPECT_EQ(pedido,
            (app::Pedido{kReverb, "", "", "", "", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(*r, json::parse(R"({"abrir":false,"atualizar":false,"componentes":[],
                               "disponivel":null,"origem":null})"));
  EXPECT_TRUE(fs::is_empty(pasta));

  // Nothing of this system is installed any more.
  r = app::desinstalar_bloqueante(ambiente, kReverb);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.erro(), "Este produto não está instalado pelo Hub.");
  EXPECT_TRUE(fs::is_empty(pasta));
  // An id with an upper-case letter is refused as invalid before anything else runs.
  EXPECT_EQ(app::desinstalar_bloqueante(ambiente, "Reverb").erro(), "código inválido");
}

TEST_F(Comandos, AbrirApp) {
  instalar_ok(kVitrine);
  instalar_ok(kReverb);
  // The real opener launches the installed bundle.
  EXPECT_TRUE(app::abrir_app_bloqueante(ambiente, kVitrine));
  // A product with no application, and a product that is not installed, both give the same
  // message.
  EXPECT_EQ(app::abrir_app_bloqueante(ambiente, kReverb).erro(), app::kAppNaoInstalado);
  EXPECT_EQ(app::abrir_app_bloqueante(ambiente, "eco-de-fita").erro(), app::kAppNaoInstalado);
  EXPECT_EQ(app::abrir_app_bloqueante(ambiente, "a b").erro(), "código inválido");

  const fs::path programa = bundle_da_vitrine() / "Contents" / "MacOS" / "TornavexVitrine";
  // Dropping the execute bit, and then removing the executable, both end in `kNaoAbriu`.
  fs::permissions(programa, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(app::abrir_app_bloqueante(ambiente, kVitrine).erro(), app::kNaoAbriu);
  fs::remove(programa);
  EXPECT_EQ(app::abrir_app_bloqueante(ambiente, kVitrine).erro(), app::kNaoAbriu);

  // No process could be made at all.
  ambiente.abridor.abrir_app =
      [](const fs::path&) -> tornavex::Resultado<void, plataforma::FalhaAoAbrirApp> {
    return tornavex::falha(plataforma::FalhaAoAbrirApp{
        plataforma::FalhaAoAbrirApp::Tipo::nao_iniciou, "Resource temporarily unavailable"});
  };
  EXPECT_EQ(app::abrir_app_bloqueante(ambiente, kVitrine).erro(),
            "não deu para abrir o aplicativo: Resource temporarily unavailable");
}

// For an application, "show files" gives the canonical applications folder. For plug-ins it gives
// the first recorded folder that still exists, and `kSemArquivos` once none exists or the product
// is unknown.
TEST_F(Comandos, MostrarArquivos) {
  instalar_ok(kVitrine);
  instalar_ok(kReverb);
  auto pasta = app::mostrar_arquivos_bloqueante(kVitrine);
  ASSERT_TRUE(pasta) << pasta.erro();
  EXPECT_EQ(*pasta, fs::canonical(casa.locais().programas));

  const auto registro = pacote::ler_registro(kReverb, casa.locais());
  ASSERT_TRUE(registro);
  ASSERT_EQ(registro->pastas.size(), 2u);
  EXPECT_EQ(app::mostrar_arquivos_bloqueante(kReverb).valor(), registro->pastas[0]);
  fs::remove_all(registro->pastas[0]);
  EXPECT_EQ(app::mostrar_arquivos_bloqueante(kReverb).valor(), registro->pastas[1]);
  fs::remove_all(registro->pastas[1]);
  EXPECT_EQ(app::mostrar_arquivos_bloqueante(kReverb).erro(), app::kSemArquivos);
  EXPECT_EQ(app::mostrar_arquivos_bloqueante("eco-de-fita").erro(), app::kSemArquivos);

  ASSERT_TRUE(app::mostrar_pasta(ambiente.abridor, *pasta));
  // Invalid UTF-8 reaches the opener with the bad byte replaced by U+FFFD, written as EF BF BD.
  ASSERT_TRUE(app::mostrar_pasta(ambiente.abridor, "/tmp/a\xff"));
  EXPECT_EQ(mostradas, (std::vector<std::string>{pasta->native(), "/tmp/a\xEF\xBF\xBD"}));
  // An opener failure is passed back with its own text.
  ambiente.abridor.mostrar_pasta = [](std::string_view) {
    return tornavex::Resultado<void, std::string>(tornavex::falha(std::string("sem gerenciador")));
  };
  EXPECT_EQ(app::mostrar_pasta(ambiente.abridor, *pasta).erro(), "sem gerenciador");
}

// The commands as the page reaches them: through the dispatcher, on the shell's
// pools, with the opener the shell holds.
TEST_F(Comandos, PeloDespachante) {
  instalar_ok(kVitrine);
  auto aplicacao = casca::Aplicacao::criar();
  aplicacao->gerenciar(estado);
  aplicacao->registrar_abridor(ambiente.abridor);
  // Sends one command through the dispatcher and blocks, for up to 60 seconds, until the response
  // callback fulfils the shared promise. Returns the success flag and the response text.
  const auto chamar = [&](std::string nome, json argumentos) {
    auto promessa = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto futuro = promessa->get_future();
    casca::Chamada chamada{std::move(nome), std::move(argumentos), false, aplicacao.get(),
                           casca::Resposta([promessa](bool ok, std::string texto) {
                             promessa->set_value({ok, std::move(texto)});
                           })};
    EXPECT_TRUE(app::despachar_comando(chamada));
    EXPECT_EQ(futuro.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return futuro.get();
  };
  // A successful "show files" answers with the JSON text "null", and the folder goes to the opener
  // the shell holds.
  EXPECT_EQ(chamar("mostrar_arquivos", {{"produto", kVitrine}}),
            std::make_pair(true, std::string("null")));
  EXPECT_EQ(mostradas, (std::vector<std::string>{fs::canonical(casa.locais().programas)}));
  EXPECT_EQ(chamar("abrir_app", {{"produto", kReverb}}),
            std::make_pair(false, std::string(app::kAppNaoInstalado)));
  // A non-text `produto` fails the call.
  EXPECT_EQ(chamar("instalar", {{"produto", 5}}).first, false);
  // "instalados" takes `itens` as an array of arrays, each starting with the product id.
  const auto r = chamar("instalados", {{"itens", json::array({json::array({kVitrine})})}});
  ASSERT_TRUE(r.first) << r.second;
  EXPECT_EQ(json::parse(r.second)[kVitrine]["origem"], "hub");
}

}  // namespace

// With "--tornavex-sistema" first, this binary acts as the installer child: it passes the
// arguments from the second onward to `modo_sistema` and returns its exit code. Otherwise it runs
// the tests.
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  // Started as the installer child by the commands under test, which may ask
  // for a copy of the request it was given.
  if (argc > 1 && std::strcmp(argv[1], "--tornavex-sistema") == 0) {
    const char* copia = std::getenv("TNV_COPIA_DO_PEDIDO");
    if (copia != nullptr && argc > 3) {
      std::error_code ec;
      // The request file is the third argument. It is copied before `modo_sistema` runs, and the
      // error_code overload lets a failed copy pass without stopping the child.
      fs::copy_file(argv[3], copia, fs::copy_options::overwrite_existing, ec);
    }
    return app::modo_sistema(std::vector<std::string>(argv + 2, argv + argc));
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
