// Package offers: the shapes the page may send, the verification (signature
// first, then the manifest rules), the remembered offers and `instalados`; the
// progress rule and the small checks of the install answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../instalacao/ambiente.hpp"
#include "apoio/fabrica.hpp"
#include "casca/casca.hpp"
#include "estado.hpp"
#include "instalar/comandos_de_instalacao.hpp"
#include "instalar/instalar.hpp"
#include "instalar/ofertas.hpp"

namespace {

using nlohmann::json;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A valid offer for `produto` signed with the test key.
app::PacoteDaBiblioteca oferta_de(const std::string& produto, const std::string& versao = "1.0.0") {
  // Only product and version change from the helper's valid manifest, so the signature that
  // apoio::oferta makes covers exactly these two values.
  apoio::ManifestoDeTeste m = apoio::manifesto_valido();
  m.produto = produto;
  m.versao = versao;
  const auto o = apoio::oferta(m);
  // The parsed manifest is dropped and only the version, manifest text and signature are kept, as
  // the page sends them.
  return {o.versao, o.manifesto, o.assinatura};
}

// What `preparar_instalados` answers for `itens`: the failure text, or "" when
// the call would run.
std::string preparar(const json& argumentos) {
  // The response callback ignores whatever it is given, so only the reading of the arguments by
  // preparar_instalados is exercised here.
  casca::Chamada chamada{"instalados", argumentos, false, nullptr,
                         casca::Resposta([](bool, std::string) {})};
  auto corpo = app::preparar_instalados(chamada);
  // A successful body means the arguments were read; otherwise the error text is returned, so each
  // table case can compare strings.
  return corpo ? "" : corpo.erro();
}

// The table covers both item forms, an object with "produto" and "pacote" or a two-element array,
// and both offer forms, an object or an array of three strings; a null or absent offer is
// accepted.
TEST(LerItens, FormasAceitasERecusadas) {
  const std::string prefixo = "invalid args `itens` for command `instalados`: ";
  struct Caso {
    json itens;
    std::string falha;  // empty: accepted
    const char* por_que;
  } casos[] = {
      {json::array(), "", "an empty list"},
      {json::parse(R"([{"produto":"a","outro":5}])"), "", "other members ignored"},
      {json::parse(R"([{"produto":"a","pacote":null}])"), "", "null offer"},
      {json::parse(R"([["a"]])"), "", "array of the id alone"},
      {json::parse(R"([["a",null]])"), "", "array of the id and null"},
      {json::parse(R"([["a",["1","m","s"]]])"), "", "offer as three strings"},
      {json::parse(R"([5])"), "expected struct ItemDaBiblioteca", "an element of another type"},
      {json::parse(R"([[]])"), "invalid length 0, expected struct ItemDaBiblioteca with 2 elements",
       "an empty array element"},
      {json::parse(R"([["a",null,1]])"),
       "too many elements, expected struct ItemDaBiblioteca with 2 elements", "three elements"},
      {json::parse(R"([{"produto":"a","pacote":5}])"), "expected struct PacoteDaBiblioteca",
       "an offer of another type"},
      {json::parse(R"([["a",["1","m"]]])"),
       "invalid length 2, expected struct PacoteDaBiblioteca with 3 elements", "offer too short"},
      {json::parse(R"([["a",["1","m","s","x"]]])"),
       "too many elements, expected struct PacoteDaBiblioteca with 3 elements", "offer too long"},
      {json::parse(R"([{"pacote":null}])"), "missing field `produto`", "no product"},
      {json::parse(R"([{"produto":"a","pacote":{"versao":"1","manifesto":"m"}}])"),
       "missing field `assinatura`", "an offer member missing"},
      {json::parse(R"([{"produto":"a","pacote":{"versao":1,"manifesto":"m","assinatura":"s"}}])"),
       "expected a string", "an offer member of the wrong type"},
      {json::parse(R"({"produto":"a"})"), "expected a sequence", "itens not an array"},
  };
  // An accepted case must give exactly the empty text; a refused one is checked only by the shared
  // prefix and a substring, so the exact wording around the reason is not fixed.
  for (const Caso& c : casos) {
    const std::string r = preparar({{"itens", c.itens}});
    if (c.falha.empty()) {
      EXPECT_EQ(r, "") << c.por_que;
    } else {
      EXPECT_THAT(r, StartsWith(prefixo)) << c.por_que;
      EXPECT_THAT(r, HasSubstr(c.falha)) << c.por_que;
    }
  }
  // Without an "itens" key at all, the whole message is fixed, unlike the table cases.
  EXPECT_EQ(preparar(json::object()),
            "invalid args `itens` for command `instalados`: command instalados missing required "
            "key itens");
}

TEST(LerItens, AsDuasFormasDaOfertaLeemOMesmo) {
  // The extra member "x" is ignored in the object form, so both forms must give the same offer.
  const auto objeto = app::ler_pacote_da_biblioteca(
      json{{"versao", "1"}, {"manifesto", "m"}, {"assinatura", "s"}, {"x", 1}});
  const auto lista = app::ler_pacote_da_biblioteca(json::array({"1", "m", "s"}));
  // The outer check is that the JSON was read; the inner one is that it held an offer.
  ASSERT_TRUE(objeto && *objeto && lista && *lista);
  EXPECT_EQ((*objeto)->manifesto, (*lista)->manifesto);
  EXPECT_EQ((*objeto)->assinatura, "s");
  // A null offer is read successfully as an empty optional, not as an error.
  const auto nulo = app::ler_pacote_da_biblioteca(json(nullptr));
  ASSERT_TRUE(nulo);
  EXPECT_FALSE(nulo->has_value());
}

TEST(VerificarPacote, SoAOfertaAssinadaEFielPassa) {
  const app::PacoteDaBiblioteca boa = oferta_de("sintetizador");
  const auto v = app::verificar_pacote("sintetizador", boa);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->manifesto, boa.manifesto);
  EXPECT_EQ(v->manifesto_lido.produto, "sintetizador");

  // Each copy below breaks exactly one thing in an otherwise good offer.
  app::PacoteDaBiblioteca espaco = boa;
  espaco.manifesto += " ";  // one byte of white space changes the signed text
  app::PacoteDaBiblioteca versao = boa;
  // The version is part of the signed data, so changing it alone makes the check fail.
  versao.versao = "1.0.1";
  // A valid signature, for this id, over a manifest that names another product.
  app::PacoteDaBiblioteca outro_produto = boa;
  // It is checked under the id "outro" below, so the signature matches that id and only the
  // manifest rule can reject it.
  outro_produto.assinatura = apoio::assinar(boa.manifesto, "outro", boa.versao);
  app::PacoteDaBiblioteca estranho = boa;
  // A key from another seed gives a well-formed signature that the test key does not verify.
  estranho.assinatura = apoio::assinar(boa.manifesto, "sintetizador", boa.versao, "macos-arm64",
                                       apoio::chave_da_semente({7}));
  EXPECT_FALSE(app::verificar_pacote("sintetizador", espaco));
  EXPECT_FALSE(app::verificar_pacote("sintetizador", versao));
  EXPECT_FALSE(app::verificar_pacote("outro", outro_produto));
  EXPECT_FALSE(app::verificar_pacote("sintetizador", estranho));
  // The good offer under another id fails as well, because the id is bound into what was signed.
  EXPECT_FALSE(app::verificar_pacote("outro", boa));
}

// Each test gets a fresh home folder and a fresh Estado, so offers remembered in one test cannot
// reach another.
class Instalados : public ::testing::Test {
 protected:
  teste::Casa casa;
  std::shared_ptr<app::Estado> estado = std::make_shared<app::Estado>("", app::AgenteHttp{});

  app::ItemDaBiblioteca item(const std::string& produto, bool com_oferta) {
    app::ItemDaBiblioteca i{produto, std::nullopt};
    // With com_oferta the item carries a valid signed offer for its own product; otherwise pacote
    // stays empty.
    if (com_oferta) i.pacote = oferta_de(produto);
    return i;
  }
  bool lembrado(const std::string& produto) {
    // An offer counts as remembered when the shared Estado can return a verified offer for the
    // product.
    return app::buscar_pacote_verificado(*estado, produto).has_value();
  }
};

TEST_F(Instalados, VazioDaObjetoVazio) {
  // An empty list is not an error; the answer is an empty JSON object.
  auto r = app::instalados_bloqueante(*estado, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), "{}");
}

TEST_F(Instalados, MembrosEmOrdemDeBytesEUmPorProduto) {
  auto r = app::instalados_bloqueante(
      *estado, {item("c-3", true), item("a-1", false), item("b-2", true), item("c-3", true)});
  ASSERT_TRUE(r);
  std::vector<std::string> chaves;
  // The keys are collected in the order the returned object iterates them, which is what the test
  // checks.
  for (const auto& [k, v] : r->items()) chaves.push_back(k);
  // The duplicated "c-3" appears once, and the input order c, a, b does not carry over.
  EXPECT_EQ(chaves, (std::vector<std::string>{"a-1", "b-2", "c-3"}));
  EXPECT_EQ((*r)["b-2"]["disponivel"], "1.0.0");
  // A product sent without an offer still gets an entry, with null for "disponivel" and "origem"
  // and no components.
  EXPECT_EQ((*r)["a-1"], json::parse(R"({"abrir":false,"atualizar":false,"componentes":[],
                                        "disponivel":null,"origem":null})"));
  EXPECT_TRUE(lembrado("b-2"));
  EXPECT_FALSE(lembrado("a-1"));
}

TEST_F(Instalados, AOcorrenciaPosteriorDecide) {
  // The second "p" carries no offer and, coming later, decides the result, so nothing is
  // remembered for "p".
  auto r = app::instalados_bloqueante(*estado, {item("p", true), item("p", false)});
  ASSERT_TRUE(r);
  EXPECT_FALSE(lembrado("p"));
  EXPECT_EQ((*r)["p"]["disponivel"], nullptr);

  // An offer that no longer verifies forgets the remembered one.
  ASSERT_TRUE(app::instalados_bloqueante(*estado, {item("p", true)}));
  ASSERT_TRUE(lembrado("p"));
  app::ItemDaBiblioteca adulterado = item("p", true);
  // One leading space is enough to break the signature of the stored manifest.
  adulterado.pacote->manifesto.insert(0, " ");
  ASSERT_TRUE(app::instalados_bloqueante(*estado, {adulterado}));
  EXPECT_FALSE(lembrado("p"));
}

TEST_F(Instalados, CodigoInvalidoGuardaOQueOsAnterioresFizeram) {
  // "B" is refused and processing stops there: "a", before it, stays remembered and "c", after it,
  // is never stored.
  auto r = app::instalados_bloqueante(*estado, {item("a", true), item("B", true), item("c", true)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.erro(), "código inválido");
  EXPECT_TRUE(lembrado("a"));
  EXPECT_FALSE(lembrado("c"));
}

TEST_F(Instalados, SemPastaDoUsuarioNadaMuda) {
  ASSERT_TRUE(app::instalados_bloqueante(*estado, {item("a", true)}));
  unsetenv("HOME");
  // Without HOME the call fails before anything is changed, so the offer remembered for "a"
  // survives even though this call sends none.
  auto r = app::instalados_bloqueante(*estado, {item("a", false)});
  // HOME is restored before the assertions, so a failing ASSERT cannot leave it unset for later
  // tests.
  setenv("HOME", casa.home().c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.erro(), "pasta do usuário ausente");
  EXPECT_TRUE(lembrado("a"));
}

TEST(Progresso, EventoSoDepoisDeMaisDe524288Bytes) {
  app::Progresso p;
  std::vector<std::uint64_t> eventos;
  for (int leitura = 1; leitura <= 18; ++leitura) {
    // Each read adds 65536 bytes; events come after 9 reads (589824) and after 18 reads (1179648),
    // so the count toward the next event starts again at each event.
    if (p.avancar(65536)) eventos.push_back(p.feitos);
  }
  // Exactly 524,288 bytes after the eighth read is not enough; the ninth is.
  EXPECT_EQ(eventos, (std::vector<std::uint64_t>{589824, 1179648}));
}

TEST(RespostaDeInstalar, CamposEIdentificadorDoDownload) {
  const json r = {{"download", std::string(32, 'A')}, {"versao", 3}};
  EXPECT_EQ(app::texto_do_campo(r, "download"), std::string(32, 'A'));
  // A member that is not a string reads as empty text, as do a missing member and a document that
  // is not an object.
  EXPECT_EQ(app::texto_do_campo(r, "versao"), "");
  EXPECT_EQ(app::texto_do_campo(r, "falta"), "");
  EXPECT_EQ(app::texto_do_campo(json::array({1}), "download"), "");
  // Exactly 32 hexadecimal digits, in either case, are accepted; 31 or 33 characters, or a single
  // 'g', are refused.
  EXPECT_TRUE(app::download_valido("0123456789abcdefABCDEF0123456789"));
  EXPECT_FALSE(app::download_valido(std::string(31, 'a')));
  EXPECT_FALSE(app::download_valido(std::string(33, 'a')));
  EXPECT_FALSE(app::download_valido(std::string(31, 'a') + "g"));
}

TEST(EventosDoDownload, MembrosEmOrdemDeNome) {
  app::Progresso p{1000, 600, 600};
  // The dumped members come out in name order, and this Progresso gives total 1000 and feitos 600.
  EXPECT_EQ(app::evento_baixando("x", p).dump(),
            R"({"fase":"baixando","feitos":600,"produto":"x","total":1000})");
  EXPECT_EQ(app::evento_instalando("x", 1000).dump(),
            R"({"fase":"instalando","feitos":1000,"produto":"x","total":1000})");
  // The ready event carries only the product and "pronto", with no phase.
  EXPECT_EQ(app::evento_pronto("x").dump(), R"({"produto":"x","pronto":true})");
}

}  // namespace
