// The command dispatch, the argument texts shared by every command, the shape of
// an asynchronous command and `abrir_link`, with the opener replaced by a recorder.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "comandos.hpp"
#include "estado.hpp"

namespace {

using nlohmann::json;

// The success flag and text of one reply, packed as a single value the future can carry.
struct Desfecho {
  bool sucesso = false;
  std::string texto;
};

// A call whose reply lands in a future.
struct ChamadaDeTeste {
  // The promise is shared with the reply lambda, so it outlives this object if the reply is still
  // pending. A promise takes one value, so a second reply would throw.
  std::shared_ptr<std::promise<Desfecho>> promessa = std::make_shared<std::promise<Desfecho>>();
  // This member is declared after promessa, so the promise exists when the future is taken from
  // it.
  std::future<Desfecho> futuro = promessa->get_future();
  casca::Chamada chamada;

  // bytes marks a call whose payload is raw bytes rather than JSON arguments.
  ChamadaDeTeste(casca::Aplicacao& app, std::string nome, json args, bool bytes = false)
      : chamada{std::move(nome), std::move(args), bytes, &app,
                casca::Resposta([p = promessa](bool ok, std::string t) {
                  p->set_value({ok, std::move(t)});
                })} {}

  Desfecho esperar() {
    // The 30-second bound turns a reply that never comes into a failed expectation. get still
    // blocks if the future was not ready.
    EXPECT_EQ(futuro.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return futuro.get();
  }
};

// Shared between the test and the opener lambda, which may run on another thread; the opener reads
// erro and appends to abertos under trava.
struct Gravador {
  std::mutex trava;
  std::vector<std::string> abertos;
  std::string erro;  // when set, the opener fails with it
};

// Builds an application whose URL opener records each URL, or fails with the preset error text,
// and whose folder opener always succeeds.
std::unique_ptr<casca::Aplicacao> aplicacao_com_gravador(std::shared_ptr<Gravador> g) {
  auto app = casca::Aplicacao::criar();
  plataforma::Abridor a;
  // g is captured by shared pointer, so the recorder lives as long as the registered opener does.
  a.abrir_url = [g](std::string_view url) -> tornavex::Resultado<void, std::string> {
    std::lock_guard t(g->trava);
    if (!g->erro.empty()) return tornavex::falha(g->erro);
    g->abertos.emplace_back(url);
    return {};
  };
  a.mostrar_pasta = [](std::string_view) -> tornavex::Resultado<void, std::string> { return {}; };
  app->registrar_abridor(a);
  return app;
}

TEST(AbrirLink, AceitaSoHttpsMinusculoAteDoisMilBytes) {
  struct Caso {
    std::string url;
    bool aberto;
    const char* por_que;
  };
  const std::string base = "https://loja.tornavex.com/";
  const std::vector<Caso> casos = {
      {"https://", true, "the 8 bytes alone pass the check"},
      {base + std::string(2000 - base.size(), 'a'), true, "2000 bytes is the limit"},
      {base + std::string(2001 - base.size(), 'a'), false, "2001 bytes is one too many"},
      {"HTTPS://loja.tornavex.com/", false, "the scheme is compared byte for byte"},
      {"Https://loja.tornavex.com/", false, "one capital is enough to refuse"},
      {"http://loja.tornavex.com/", false, "plain http"},
      {"mailto:contato@tornavex.com", false, "mail link"},
      {"tel:+5511999999999", false, "telephone link"},
      {"", false, "empty text"},
      {" https://loja.tornavex.com/", false, "leading blank"},
  };
  for (const auto& c : casos) {
    auto g = std::make_shared<Gravador>();
    auto app = aplicacao_com_gravador(g);
    ChamadaDeTeste t(*app, "abrir_link", json{{"url", c.url}});
    // Dispatch returns true for a known name even when the URL is refused; the refusal arrives
    // only through the reply.
    ASSERT_TRUE(app::despachar_comando(t.chamada)) << c.por_que;
    auto d = t.esperar();
    if (c.aberto) {
      EXPECT_TRUE(d.sucesso) << c.por_que;
      // A successful open replies with JSON null, dumped as the text "null".
      EXPECT_EQ(d.texto, "null") << c.por_que;
      ASSERT_EQ(g->abertos.size(), 1u) << c.por_que;
      EXPECT_EQ(g->abertos[0], c.url) << c.por_que;
    } else {
      EXPECT_FALSE(d.sucesso) << c.por_que;
      EXPECT_EQ(d.texto, "link inválido") << c.por_que;
      // An empty recorder proves the check runs before the opener is called.
      EXPECT_TRUE(g->abertos.empty()) << c.por_que;
    }
  }
}

// The opener's own error text is passed through unchanged as the failed reply.
TEST(AbrirLink, ErroDoAbridorChegaComoTexto) {
  auto g = std::make_shared<Gravador>();
  g->erro = "Operation not supported";
  auto app = aplicacao_com_gravador(g);
  ChamadaDeTeste t(*app, "abrir_link", json{{"url", "https://tornavex.com"}});
  ASSERT_TRUE(app::despachar_comando(t.chamada));
  auto d = t.esperar();
  EXPECT_FALSE(d.sucesso);
  EXPECT_EQ(d.texto, "Operation not supported");
}

// Every argument failure starts with a prefix naming the key and the command. After it comes one
// of three texts: a missing-key text for an empty object, another key or a null payload; the JSON
// library's type error when url exists but is not a string; or its own text for a bytes payload.
TEST(Argumentos, TextosDeFalha) {
  struct Caso {
    json args;
    bool bytes;
    std::string esperado;
  };
  const std::string prefixo = "invalid args `url` for command `abrir_link`: ";
  const std::vector<Caso> casos = {
      {json::object(), false, prefixo + "command abrir_link missing required key url"},
      {json{{"link", "https://x"}}, false, prefixo + "command abrir_link missing required key url"},
      {json(nullptr), false, prefixo + "command abrir_link missing required key url"},
      {json{{"url", 5}}, false,
       prefixo + "[json.exception.type_error.302] type must be string, but is number"},
      {json{{"url", nullptr}}, false,
       prefixo + "[json.exception.type_error.302] type must be string, but is null"},
      {json{{"url", json::array()}}, false,
       prefixo + "[json.exception.type_error.302] type must be string, but is array"},
      {json(nullptr), true,
       prefixo +
           "command abrir_link expected a value for key url but the IPC call used a bytes payload"},
  };
  for (const auto& c : casos) {
    auto g = std::make_shared<Gravador>();
    auto app = aplicacao_com_gravador(g);
    ChamadaDeTeste t(*app, "abrir_link", c.args, c.bytes);
    ASSERT_TRUE(app::despachar_comando(t.chamada));
    auto d = t.esperar();
    EXPECT_FALSE(d.sucesso);
    EXPECT_EQ(d.texto, c.esperado) << c.args.dump();
    EXPECT_TRUE(g->abertos.empty());
  }
}

// An optional argument counts as absent both when the key is missing and when it is null. Only a
// present value of the wrong type fails.
TEST(Argumentos, OpcionalAceitaAusenteENulo) {
  auto app = casca::Aplicacao::criar();
  struct Caso {
    json args;
    bool ok;
    std::optional<std::string> valor;
  };
  const std::vector<Caso> casos = {
      {json::object(), true, std::nullopt},
      {json{{"id", nullptr}}, true, std::nullopt},
      {json{{"id", "p-1"}}, true, "p-1"},
      {json{{"id", 7}}, false, std::nullopt},
  };
  for (const auto& c : casos) {
    // This call is never dispatched; ler_argumento_opcional reads its arguments directly.
    ChamadaDeTeste t(*app, "teste", c.args);
    auto r = app::ler_argumento_opcional<std::string>(t.chamada, "id", "teste");
    ASSERT_EQ(r.ok(), c.ok) << c.args.dump();
    if (r.ok()) {
      EXPECT_EQ(*r, c.valor);
    }
  }
}

// A table with every command name of the surface; each replies its own name, so
// a match on the wrong entry shows.
std::vector<app::Comando> tabela_completa() {
  // The names are listed in non-decreasing length, from 4 to 19 bytes, the same ordering the
  // application's own table is checked for below.
  const char* nomes[] = {"sair",
                         "pedir",
                         "sessao",
                         "entrar",
                         "produto",
                         "produtos",
                         "instalar",
                         "abrir_app",
                         "biblioteca",
                         "ver_pedido",
                         "instalados",
                         "abrir_link",
                         "criar_conta",
                         "assinaturas",
                         "desinstalar",
                         "pagar_pedido",
                         "configuracoes",
                         "mostrar_arquivos",
                         "cancelar_assinatura"};
  std::vector<app::Comando> t;
  for (const char* n : nomes) {
    // Captured as a std::string, so the body can return it directly as a JSON string reply.
    std::string nome = n;
    t.push_back(
        {n, nullptr, [nome](const casca::Chamada&) -> tornavex::Resultado<app::Corpo, std::string> {
           // The Corpo's second member is left empty, so nothing runs after the body.
           return app::Corpo{[nome](casca::Aplicacao&) -> app::Falivel { return json(nome); }, {}};
         }});
  }
  return t;
}

// Each listed name must reach its own entry, shown by the reply echoing that name. Each unknown
// name must make dispatch return false. They cover a length with no entry, a listed length with an
// unlisted name, one extra byte, a capital letter, empty text, and one byte past the longest name.
TEST(Despacho, NomesComparadosPorTamanhoEBytes) {
  auto app = casca::Aplicacao::criar();
  auto tabela = tabela_completa();
  for (const auto& c : tabela) {
    ChamadaDeTeste t(*app, std::string(c.nome), json::object());
    ASSERT_TRUE(app::despachar_com(tabela, t.chamada)) << c.nome;
    auto d = t.esperar();
    EXPECT_TRUE(d.sucesso);
    // The expected text is the name dumped as JSON, which means quoted.
    EXPECT_EQ(d.texto, json(std::string(c.nome)).dump());
  }
  const std::vector<std::string> desconhecidos = {
      "abc",                   // 3 bytes
      std::string(20, 'a'),    // 20 bytes
      "produtoz",              // a listed length, not a listed name
      "produtos ",             // one byte more
      "Sair",                  // case matters
      "",                      // empty
      "cancelar_assinatura_",  // 20 bytes, one over the longest
  };
  for (const auto& nome : desconhecidos) {
    ChamadaDeTeste t(*app, nome, json::object());
    EXPECT_FALSE(app::despachar_com(tabela, t.chamada)) << nome;
  }
}

// The application's table must be ordered by non-decreasing name length. "sair_" is one byte
// longer than a real name and is still refused.
TEST(Despacho, TabelaDaAplicacaoTemOsNomesNaOrdem) {
  auto tabela = app::comandos_da_aplicacao();
  ASSERT_FALSE(tabela.empty());
  for (std::size_t i = 1; i < tabela.size(); ++i) {
    EXPECT_LE(tabela[i - 1].nome.size(), tabela[i].nome.size()) << tabela[i].nome;
  }
  auto app = casca::Aplicacao::criar();
  ChamadaDeTeste t(*app, "sair_", json::object());
  EXPECT_FALSE(app::despachar_comando(t.chamada));
}

// The asynchronous shape: checks fail before any body; the body's value is sent
// as compact JSON; its failure message passes unchanged; a fatal error inside the
// body becomes the failed-task text; the last step may still fail the call.
TEST(Assincrono, FormaComum) {
  auto app = casca::Aplicacao::criar();
  // corpos counts how often a body ran, so a case can show that a failed check stops before the
  // body.
  std::atomic<int> corpos{0};
  auto comando =
      [&](std::function<app::Falivel(casca::Aplicacao&)> corpo, bool checa_ok,
          std::function<tornavex::Resultado<void, std::string>(casca::Aplicacao&, const json&)>
              depois = {}) {
        return std::vector<app::Comando>{
            {"teste", nullptr,
             [=, &corpos](const casca::Chamada&) -> tornavex::Resultado<app::Corpo, std::string> {
               if (!checa_ok) return tornavex::falha(std::string("código inválido"));
               return app::Corpo{[=, &corpos](casca::Aplicacao& a) {
                                   ++corpos;
                                   return corpo(a);
                                 },
                                 depois};
             }}};
      };
  struct Caso {
    const char* nome;
    std::vector<app::Comando> tabela;
    bool sucesso;
    std::string texto;
    int corpos;
  };
  std::vector<Caso> casos;
  casos.push_back({"value as compact JSON",
                   comando(
                       [](casca::Aplicacao&) -> app::Falivel {
                         // Members given as b then a come back as {"a":"x","b":1}. The reply is
                         // therefore a compact dump in the JSON object's sorted key order.
                         return json{{"b", 1}, {"a", "x"}};
                       },
                       true),
                   true, R"({"a":"x","b":1})", 1});
  casos.push_back({"null result",
                   comando([](casca::Aplicacao&) -> app::Falivel { return json(nullptr); }, true),
                   true, "null", 1});
  // The body would return 1, but the failed check means it never runs: corpos stays 0 and the
  // check's text is the reply.
  casos.push_back({"failed check, no body",
                   comando([](casca::Aplicacao&) -> app::Falivel { return json(1); }, false), false,
                   "código inválido", 0});
  casos.push_back({"body's message unchanged",
                   comando(
                       [](casca::Aplicacao&) -> app::Falivel {
                         return tornavex::falha(std::string("entre na sua conta"));
                       },
                       true),
                   false, "entre na sua conta", 1});
  // obter_estado on an application with no Estado registered is a fatal error. Inside a body it
  // must come back as the failed-task text naming app::Estado rather than ending the process.
  casos.push_back(
      {"state used before it exists",
       comando(
           [](casca::Aplicacao& a) -> app::Falivel { return json(app::obter_estado(a)->servidor); },
           true),
       false, "", 1});
  // The body succeeds with a URL, yet the last step's failure text becomes the reply, and the body
  // still ran once.
  casos.push_back(
      {"last step fails",
       comando([](casca::Aplicacao&) -> app::Falivel { return json("https://x"); }, true,
               [](casca::Aplicacao&, const json&) -> tornavex::Resultado<void, std::string> {
                 return tornavex::falha(std::string("no browser"));
               }),
       false, "no browser", 1});
  for (auto& c : casos) {
    // Reset for each case, because every table captures this same counter.
    corpos = 0;
    ChamadaDeTeste t(*app, "teste", json::object());
    ASSERT_TRUE(app::despachar_com(c.tabela, t.chamada)) << c.nome;
    auto d = t.esperar();
    EXPECT_EQ(d.sucesso, c.sucesso) << c.nome;
    // The fatal-error reply is matched only by its prefix and the type name it must contain.
    if (std::string(c.nome) == "state used before it exists") {
      EXPECT_TRUE(d.texto.starts_with(casca::texto_de_tarefa_falha(""))) << d.texto;
      EXPECT_NE(d.texto.find("app::Estado"), std::string::npos) << d.texto;
    } else {
      EXPECT_EQ(d.texto, c.texto) << c.nome;
    }
    EXPECT_EQ(corpos.load(), c.corpos) << c.nome;
  }
}

// Bodies that block do not hold back the others: many calls of one command run
// at once, each waiting until all have started, and all reply.
TEST(Assincrono, ChamadasSimultaneasDoMesmoComando) {
  // Each body blocks until all 40 have started. If bodies ran one at a time, the first would wait
  // out its 20 seconds and reply false.
  auto app = casca::Aplicacao::criar();
  constexpr int kChamadas = 40;
  std::mutex m;
  std::condition_variable cv;
  int iniciados = 0;
  std::vector<app::Comando> tabela{
      {"esperar", nullptr,
       [&](const casca::Chamada&) -> tornavex::Resultado<app::Corpo, std::string> {
         return app::Corpo{[&](casca::Aplicacao&) -> app::Falivel {
                             std::unique_lock t(m);
                             ++iniciados;
                             // Waking every waiter on each arrival lets the last body to start
                             // release all the others.
                             cv.notify_all();
                             // The predicate form rechecks the count after each wakeup, so
                             // spurious wakeups do not end the wait early. Its 20 seconds stay
                             // under the 30 seconds each reply is waited for.
                             bool todos = cv.wait_for(t, std::chrono::seconds(20),
                                                      [&] { return iniciados == kChamadas; });
                             return json(todos);
                           },
                           {}};
       }}};
  std::vector<std::unique_ptr<ChamadaDeTeste>> chamadas;
  for (int i = 0; i < kChamadas; ++i) {
    chamadas.push_back(std::make_unique<ChamadaDeTeste>(*app, "esperar", json::object()));
    ASSERT_TRUE(app::despachar_com(tabela, chamadas.back()->chamada));
  }
  // The calls are kept alive until every reply has been waited for.
  for (auto& c : chamadas) {
    auto d = c->esperar();
    EXPECT_TRUE(d.sucesso);
    EXPECT_EQ(d.texto, "true");
  }
}

}  // namespace
