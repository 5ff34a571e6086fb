// The typed JSON reader, on small records of its own that have the shapes the
// system's records have: required and defaulted members, nullable members, an
// enum, nested records and lists, untyped values, a record that refuses the array
// form, and an offer-like pair of records.
#include "pacote/leitor.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Five variants whose JSON names are lower case while the C++ names are capitalized. The refusal
// texts list the names in the order given in Descricao<Cor>::variantes, and "Azul" with a capital
// is refused, so names match byte for byte.
enum class Cor : std::uint8_t { Azul, Verde, Roxo, Cinza, Ocre };

// Read through Descricao<Ponto>: nome and tamanho are required and the other three may be absent.
// The array form takes the five in that order, so ["c", 0] fills only the first two.
struct Ponto {
  std::string nome;
  // Full u64 range: 18446744073709551615 is read exactly, while 18446744073709551616, -1, 1.0 and
  // 1e2 are refused.
  std::uint64_t tamanho = 0;
  // Checked against u32 limits: 4294967295 fits, while 4294967296 and -4 are refused; null or
  // absence leaves it empty.
  std::optional<std::uint32_t> modo;
  std::optional<std::string> link;
  // Declared opcional but not a std::optional, so it may be left out, keeping "padrao", yet may
  // not be null. A five-element Ponto array ending in null is refused with "expected a string".
  std::string rotulo = "padrao";
};

// In array form Caixa may stop once its last required member, pontos at position three, is filled.
// So ["x","verde",[]] is read while ["x","azul"] is refused as length 2, and a ninth element is
// refused too.
struct Caixa {
  std::string id;
  Cor cor = Cor::Azul;
  std::vector<Ponto> pontos;
  // Keys map to Ponto values, each in either form; a repeated key keeps only the last value.
  std::map<std::string, Ponto> nomeados;
  // Untyped value: any JSON is taken as it is, numbers keep their kind and objects come out with
  // keys sorted by name. The 128-level nesting limit still applies inside it.
  nlohmann::json extra;
  // i32 limits: -2147483648 is accepted, while 2147483648, -2147483649 and a float such as 5.5 are
  // refused.
  std::int32_t delta = 0;
  bool ativo = false;
  // Accepts an integer such as 3 and an exponent such as -1e3. A string is refused as "expected
  // f64", and 1e999 fails as number overflow.
  double peso = 0;
};

// Only as an object, like the installed record.
struct SoObjeto {
  std::string produto;
  std::vector<std::string> pastas;
};

// The pair of the library offer: an element of a list with an optional offer.
struct Oferta {
  std::string versao;
  std::string manifesto;
  std::string assinatura;
};
// pacote is a std::optional, so absent, null, and the one-element array form ["d"] all leave it
// empty. An offer may come as an object or as a three-string array.
struct Item {
  std::string produto;
  std::optional<Oferta> pacote;
};

}  // namespace

// Written at global scope, since an explicit specialization of pacote::leitor::Descricao must be
// declared from a namespace that encloses pacote::leitor, which the anonymous namespace does not.
// An enum's description gives variantes in place of membros.
template <>
struct pacote::leitor::Descricao<Cor> {
  static constexpr std::string_view nome = "Cor";
  static constexpr auto variantes = std::array{
      variante("azul", Cor::Azul), variante("verde", Cor::Verde), variante("roxo", Cor::Roxo),
      variante("cinza", Cor::Cinza), variante("ocre", Cor::Ocre)};
};

// The tuple order is the array-form order, and its length is the count printed in "expected struct
// Ponto with 5 elements".
template <>
struct pacote::leitor::Descricao<Ponto> {
  static constexpr std::string_view nome = "Ponto";
  static constexpr auto membros =
      std::tuple{obrigatorio("nome", &Ponto::nome), obrigatorio("tamanho", &Ponto::tamanho),
                 opcional("modo", &Ponto::modo), opcional("link", &Ponto::link),
                 opcional("rotulo", &Ponto::rotulo)};
};

template <>
struct pacote::leitor::Descricao<Caixa> {
  static constexpr std::string_view nome = "Caixa";
  static constexpr auto membros =
      std::tuple{obrigatorio("id", &Caixa::id),         opcional("cor", &Caixa::cor),
                 obrigatorio("pontos", &Caixa::pontos), opcional("nomeados", &Caixa::nomeados),
                 opcional("extra", &Caixa::extra),      opcional("delta", &Caixa::delta),
                 opcional("ativo", &Caixa::ativo),      opcional("peso", &Caixa::peso)};
};

template <>
struct pacote::leitor::Descricao<SoObjeto> {
  static constexpr std::string_view nome = "SoObjeto";
  // With aceita_lista false, an array is refused at its opening bracket as "invalid type:
  // sequence" instead of being read by position. Caixa, Ponto, Item and Oferta, which leave it
  // out, are all read from arrays in these tests.
  static constexpr bool aceita_lista = false;
  static constexpr auto membros = std::tuple{obrigatorio("produto", &SoObjeto::produto),
                                             obrigatorio("pastas", &SoObjeto::pastas)};
};

template <>
struct pacote::leitor::Descricao<Oferta> {
  // Error texts name the record by this string, so they say PacoteDaBiblioteca, never Oferta.
  static constexpr std::string_view nome = "PacoteDaBiblioteca";
  static constexpr auto membros = std::tuple{obrigatorio("versao", &Oferta::versao),
                                             obrigatorio("manifesto", &Oferta::manifesto),
                                             obrigatorio("assinatura", &Oferta::assinatura)};
};

template <>
struct pacote::leitor::Descricao<Item> {
  static constexpr std::string_view nome = "ItemDaBiblioteca";
  static constexpr auto membros =
      std::tuple{obrigatorio("produto", &Item::produto), opcional("pacote", &Item::pacote)};
};

namespace {

using pacote::leitor::ler;

// Returns the reader's error text, or "(accepted)" when reading succeeds. Each EXPECT_EQ against
// an expected error therefore compares two strings and prints a wrong acceptance plainly, instead
// of reading erro() from a success.
template <class T>
std::string erro_de(std::string_view texto) {
  auto r = ler<T>(texto);
  if (r.ok()) return "(accepted)";
  return r.erro();
}

TEST(Leitor, ReadsEveryMemberKindFromObjectsAndArrays) {
  // Object members arrive out of declaration order, since the object form matches by name. The
  // list mixes an object, an array with only the required members and an array with nulls in the
  // optional places.
  const auto r = ler<Caixa>(R"({
    "pontos": [
      {"nome": "a", "tamanho": 18446744073709551615, "modo": 4294967295, "link": "b"},
      ["c", 0],
      ["d", 1, null, null, "r"]
    ],
    "id": "x",
    "cor": "ocre",
    "nomeados": {"k": {"tamanho": 2, "nome": "e"}},
    "extra": {"z": [1, -2, 2.5, "s", true, null, {"b": 1, "a": 2}]},
    "delta": -2147483648,
    "ativo": true,
    "peso": 3
  })");
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_EQ(r->id, "x");
  EXPECT_EQ(r->cor, Cor::Ocre);
  ASSERT_EQ(r->pontos.size(), 3u);
  EXPECT_EQ(r->pontos[0].tamanho, 18446744073709551615u);
  EXPECT_EQ(r->pontos[0].modo, 4294967295u);
  EXPECT_EQ(r->pontos[0].link, "b");
  EXPECT_EQ(r->pontos[0].rotulo, "padrao") << "an absent defaulted member keeps its default";
  EXPECT_EQ(r->pontos[1].nome, "c");
  EXPECT_FALSE(r->pontos[1].modo.has_value());
  EXPECT_EQ(r->pontos[2].rotulo, "r");
  EXPECT_FALSE(r->pontos[2].link.has_value()) << "null counts as absent";
  ASSERT_EQ(r->nomeados.count("k"), 1u);
  EXPECT_EQ(r->nomeados.at("k").nome, "e");
  // dump shows keys sorted by name, and 1, -2 and 2.5 kept as integer, negative integer and float.
  EXPECT_EQ(r->extra.dump(), R"({"z":[1,-2,2.5,"s",true,null,{"a":2,"b":1}]})");
  EXPECT_EQ(r->delta, -2147483648);
  EXPECT_TRUE(r->ativo);
  EXPECT_EQ(r->peso, 3.0);
}

TEST(Leitor, AcceptsWhatTheFormatAllows) {
  struct Caso {
    const char* texto;
    const char* porque;
  };
  // Unknown members are skipped even when repeated, whereas a repeated known member is refused in
  // the next test. A unit variant may also be written as a one-key map whose value is null, and -0
  // fits the u64 tamanho.
  const Caso casos[] = {
      {R"({"id":"x","pontos":[]})", "defaulted members absent"},
      {R"(["x"  ,  "verde", []])", "array form, stopping before defaulted members only"},
      {R"(["x","azul",[],{},null,0,false,0.5])", "array form with every member"},
      {R"({"id":"x","pontos":[],"outro":{"a":[1,{"b":null}],"c":"d"},"outro":7})",
       "other members ignored, even repeated, whatever their value"},
      {R"({"id":"x","pontos":[],"cor":{"roxo":null}})", "tagged form of a unit variant"},
      {"{\"id\":\"x\",\"pontos\":[]} \t\r\n ", "white space after the value"},
      {"\r\n\t {\"id\":\"x\",\"pontos\":[]}", "white space before the value"},
      {R"({"id":"x","pontos":[{"nome":"n","tamanho":-0}]})", "minus zero is zero"},
      {R"({"id":"x","pontos":[],"peso":-1e3})", "exponent for a double"},
  };
  for (const auto& c : casos) {
    const auto r = ler<Caixa>(c.texto);
    EXPECT_TRUE(r.ok()) << c.porque << ": " << (r.ok() ? "" : r.erro());
  }
}

TEST(Leitor, RefusesWithTheReadersTexts) {
  struct Caso {
    std::string texto;  // may hold a NUL byte
    const char* erro;
  };
  // Positions count bytes up to the last one read when the fault is found. A scalar is placed on
  // its last byte, a container of the wrong type on its opening bracket or brace, and a short
  // array, empty map or missing field on the closing one. Example: in {"id":"x","pontos":[],"id"
  // the repeated key's closing quote is byte 26. A ninth array element is placed on its first
  // byte, column 36, whatever it holds.
  const Caso casos[] = {
      // Members.
      {R"({"id":"x","pontos":[],"id":"y"})", "duplicate field `id` at line 1 column 26"},
      {R"({"id":"x","pontos":[{"nome":"a","tamanho":1,"modo":null,"modo":1}]})",
       "duplicate field `modo` at line 1 column 62"},
      {R"({"pontos":[]})", "missing field `id` at line 1 column 13"},
      {R"({})", "missing field `id` at line 1 column 2"},
      {R"({"id":"x","pontos":[{"tamanho":1}]})", "missing field `nome` at line 1 column 33"},
      {R"({"pontos":[{}]})", "missing field `nome` at line 1 column 13"},
      // Array form.
      {R"([])", "invalid length 0, expected struct Caixa with 8 elements at line 1 column 2"},
      {R"(["x","azul"])",
       "invalid length 2, expected struct Caixa with 8 elements at line 1 column 12"},
      {R"({"id":"x","pontos":[["a"]]})",
       "invalid length 1, expected struct Ponto with 5 elements at line 1 column 25"},
      {R"(["x","azul",[],{},null,0,false,0.5,1])",
       "too many elements, expected struct Caixa with 8 elements at line 1 column 36"},
      {R"(["x","azul",[],{},null,0,false,0.5,[1]])",
       "too many elements, expected struct Caixa with 8 elements at line 1 column 36"},
      // Variants.
      {R"({"id":"x","pontos":[],"cor":"Azul"})",
       "unknown variant `Azul`, expected one of `azul`, `verde`, `roxo`, `cinza`, `ocre` at line 1 "
       "column 34"},
      {R"({"id":"x","pontos":[],"cor":{"lilas":null}})",
       "unknown variant `lilas`, expected one of `azul`, `verde`, `roxo`, `cinza`, `ocre` at line "
       "1 column 36"},
      {R"({"id":"x","pontos":[],"cor":{"azul":1}})",
       "invalid type: integer `1`, expected null at line 1 column 37"},
      {R"({"id":"x","pontos":[],"cor":{"azul":null,"verde":null}})",
       "too many members, expected a map with a single key at line 1 column 48"},
      {R"({"id":"x","pontos":[],"cor":{}})",
       "invalid length 0, expected a map with a single key at line 1 column 30"},
      {R"({"id":"x","pontos":[],"cor":3})",
       "invalid type: integer `3`, expected enum Cor at line 1 column 29"},
      {R"({"id":"x","pontos":[],"cor":["azul"]})",
       "invalid type: sequence, expected enum Cor at line 1 column 29"},
      // Null only where the member is optional.
      {R"({"id":null,"pontos":[]})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":"x","pontos":null})",
       "invalid type: null, expected a sequence at line 1 column 23"},
      {R"({"id":"x","pontos":[],"cor":null})",
       "invalid type: null, expected enum Cor at line 1 column 32"},
      {R"({"id":"x","pontos":[null]})",
       "invalid type: null, expected struct Ponto at line 1 column 24"},
      {R"({"id":"x","pontos":[["a",1,null,null,null]]})",
       "invalid type: null, expected a string at line 1 column 41"},
      // Types.
      {R"({"id":1,"pontos":[]})",
       "invalid type: integer `1`, expected a string at line 1 column 7"},
      {R"({"id":"x","pontos":{}})", "invalid type: map, expected a sequence at line 1 column 20"},
      {R"({"id":"x","pontos":["a"]})",
       "invalid type: string \"a\", expected struct Ponto at line 1 column 23"},
      {R"({"id":"x","pontos":[],"ativo":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 31"},
      {R"({"id":"x","pontos":[],"peso":"1"})",
       "invalid type: string \"1\", expected f64 at line 1 column 32"},
      {R"({"id":"x","pontos":[],"nomeados":[]})",
       "invalid type: sequence, expected a map at line 1 column 34"},
      {R"({"id":["x"],"pontos":[]})",
       "invalid type: sequence, expected a string at line 1 column 7"},
      {R"({"id":"a\"b\\c","pontos":1})",
       "invalid type: integer `1`, expected a sequence at line 1 column 26"},
      {R"({"id":true,"pontos":[]})",
       "invalid type: boolean `true`, expected a string at line 1 column 10"},
      {R"("x")", "invalid type: string \"x\", expected struct Caixa at line 1 column 3"},
      {R"(7)", "invalid type: integer `7`, expected struct Caixa at line 1 column 1"},
      // Integer widths.
      {R"({"id":"x","pontos":[["a",18446744073709551616]]})",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 45"},
      {R"({"id":"x","pontos":[["a",-1]]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 27"},
      {R"({"id":"x","pontos":[["a",1.0]]})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 28"},
      {R"({"id":"x","pontos":[["a",1e2]]})",
       "invalid type: floating point `1e2`, expected u64 at line 1 column 28"},
      {R"({"id":"x","pontos":[["a",1,4294967296]]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 37"},
      {R"({"id":"x","pontos":[["a",1,-4]]})",
       "invalid value: integer `-4`, expected u32 at line 1 column 29"},
      {R"({"id":"x","pontos":[],"delta":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 40"},
      {R"({"id":"x","pontos":[],"delta":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 41"},
      // After the value.
      {R"({"id":"x","pontos":[]}{})", "trailing characters at line 1 column 23"},
      {"{\"id\":\"x\",\"pontos\":[]}\n x", "trailing characters at line 2 column 2"},
      {"{\"id\":\"x\",\"pontos\":[]}\f", "trailing characters at line 1 column 23"},
      {"{\"id\":\"x\",\"pontos\":[]}\xC2\xA0", "trailing characters at line 1 column 23"},
      // A NUL byte is no white space, though the parser takes it for the end.
      {std::string("{\"id\":\"x\",\"pontos\":[]}\0", 23),
       "trailing characters at line 1 column 23"},
      {std::string("{\"id\":\"x\",\"pontos\":[]}\n \0{}", 27),
       "trailing characters at line 2 column 2"},
  };
  for (const auto& c : casos) EXPECT_EQ(erro_de<Caixa>(c.texto), c.erro) << c.texto;
}

TEST(Leitor, CountsLinesAndColumnsInBytes) {
  // Line after each line feed; column in bytes ("é" is two).
  EXPECT_EQ(erro_de<Caixa>("{\n  \"id\": \"é\",\n  \"pontos\": 1\n}"),
            "invalid type: integer `1`, expected a sequence at line 3 column 13");
  EXPECT_EQ(erro_de<Caixa>("{\"é\": 1, \"pontos\": []\n}"),
            "missing field `id` at line 2 column 1");
  // A number is placed on its last digit, whether the text goes on or ends there.
  EXPECT_EQ(erro_de<Caixa>("12"),
            "invalid type: integer `12`, expected struct Caixa at line 1 column 2");
  EXPECT_EQ(erro_de<Caixa>("12 "),
            "invalid type: integer `12`, expected struct Caixa at line 1 column 2");
  // The sixth array element fills delta, an i32, which refuses a float.
  EXPECT_EQ(erro_de<Caixa>("[\"x\",\"azul\",[],{},null,5.5\n]"),
            "invalid type: floating point `5.5`, expected i32 at line 1 column 26");
}

// Only the start and end of each message are compared, since the wording between comes from the
// parser. The rows show an empty text placed at column 0 and a byte-order mark refused at column
// 1. Comments, single quotes, lone surrogates and a trailing comma are all refused.
TEST(Leitor, SyntaxFaultsKeepTheParsersWordsWithPosition) {
  struct Caso {
    std::string texto;
    std::string comeco;
    std::string fim;
  };
  const Caso casos[] = {
      {"", "syntax error", " at line 1 column 0"},
      {"   ", "syntax error", " at line 1 column 3"},
      {"{\"id\":\"x\",", "syntax error", " at line 1 column 10"},
      {"{\"id\":\"x\",\"pontos\":[],}", "syntax error", " at line 1 column 23"},
      {"{\"id\":'x'}", "syntax error", " at line 1 column 7"},
      {"{\"id\":\"x\" /* c */,\"pontos\":[]}", "syntax error", " at line 1 column 11"},
      {"{\"id\":\"\xC3\x28\",\"pontos\":[]}", "syntax error", " at line 1 column 9"},
      {"{\"id\":\"a\x01\",\"pontos\":[]}", "syntax error", " at line 1 column 9"},
      {"{\"id\":\"\\ud800\",\"pontos\":[]}", "syntax error", " at line 1 column 14"},
      {"{\"id\":\"x\",\"pontos\":[],\"peso\":1e999}", "number overflow", " at line 1 column 35"},
      {"\xEF\xBB\xBF{\"id\":\"x\",\"pontos\":[]}", "syntax error", " at line 1 column 1"},
      {"{\"id\":\"x\",\"pontos\":[]", "syntax error", " at line 1 column 21"},
  };
  for (const auto& c : casos) {
    const std::string erro = erro_de<Caixa>(c.texto);
    EXPECT_TRUE(erro.starts_with(c.comeco)) << c.texto << " -> " << erro;
    EXPECT_TRUE(erro.ends_with(c.fim)) << c.texto << " -> " << erro;
    // The parser's own excerpt of the bytes it read has to be stripped from the message.
    EXPECT_EQ(erro.find("last read"), std::string::npos) << "no raw bytes quoted: " << erro;
  }
}

// Gives profundidade levels in all: the object plus profundidade - 1 nested arrays in the ignored
// member "fundo". It needs profundidade of at least 1, since 0 - 1 wraps around in std::size_t.
// The text before the brackets is 30 bytes long.
std::string aninhado(std::size_t profundidade) {
  // The record itself is one level; the ignored member holds the rest.
  return R"({"id":"x","pontos":[],"fundo":)" + std::string(profundidade - 1, '[') +
         std::string(profundidade - 1, ']') + "}";
}

TEST(Leitor, NestingStopsAfter128Levels) {
  EXPECT_TRUE(ler<Caixa>(aninhado(128)).ok());
  const std::string erro = erro_de<Caixa>(aninhado(129));
  // For 129 the brackets fill columns 31 to 158, and the 128th of them opens level 129, so the
  // fault is placed on it at column 158.
  EXPECT_EQ(erro, "recursion limit exceeded at line 1 column 158");
  // Also in typed members and in untyped values.
  std::string extra =
      R"({"id":"x","pontos":[],"extra":)" + std::string(128, '[') + std::string(128, ']') + "}";
  // Here 128 brackets under the record make 129 levels, so the limit also holds inside an
  // nlohmann::json member and, below, for a bare untyped value.
  EXPECT_TRUE(erro_de<Caixa>(extra).starts_with("recursion limit exceeded at line 1 column "));
  EXPECT_TRUE(erro_de<nlohmann::json>(std::string(129, '[') + std::string(129, ']'))
                  .starts_with("recursion limit exceeded"));
}

TEST(Leitor, RecordThatRefusesTheArrayForm) {
  // Refused at column 1, the opening bracket, before any element is read.
  EXPECT_EQ(erro_de<SoObjeto>(R"(["a",[]])"),
            "invalid type: sequence, expected struct SoObjeto at line 1 column 1");
  // The object form still skips the unknown member "x".
  const auto r = ler<SoObjeto>(R"({"pastas":["/a","/b"],"produto":"p","x":[1]})");
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_EQ(r->pastas, (std::vector<std::string>{"/a", "/b"}));
}

TEST(Leitor, ListOfItemsWithOptionalOffers) {
  // Each list element may take either form. In array form pacote may be left out, given as null or
  // given as a three-string array, and unknown members inside the offer object are skipped.
  const auto r = ler<std::vector<Item>>(R"([
    {"produto": "a", "pacote": {"versao": "1", "manifesto": "{}", "assinatura": "s", "x": 1}},
    {"produto": "b", "pacote": null},
    {"produto": "c"},
    ["d"],
    ["e", null],
    ["f", ["2", "m", "t"]]
  ])");
  ASSERT_TRUE(r.ok()) << r.erro();
  ASSERT_EQ(r->size(), 6u);
  EXPECT_EQ((*r)[0].pacote->manifesto, "{}");
  EXPECT_FALSE((*r)[1].pacote.has_value());
  EXPECT_FALSE((*r)[2].pacote.has_value());
  EXPECT_EQ((*r)[3].produto, "d");
  EXPECT_FALSE((*r)[4].pacote.has_value());
  EXPECT_EQ((*r)[5].pacote->assinatura, "t");

  using Itens = std::vector<Item>;
  // A short array is placed on its closing bracket, here byte 3 of [[]]; the count of 2 comes from
  // the two members of Descricao<Item>.
  EXPECT_EQ(
      erro_de<Itens>(R"([[]])"),
      "invalid length 0, expected struct ItemDaBiblioteca with 2 elements at line 1 column 3");
  EXPECT_EQ(
      erro_de<Itens>(R"([["a",null,1]])"),
      "too many elements, expected struct ItemDaBiblioteca with 2 elements at line 1 column 12");
  EXPECT_EQ(erro_de<Itens>(R"([1])"),
            "invalid type: integer `1`, expected struct ItemDaBiblioteca at line 1 column 2");
  // The integer stands where pacote goes, so the type named is the offer's, placed on the integer
  // at byte 7.
  EXPECT_EQ(erro_de<Itens>(R"([["a",1]])"),
            "invalid type: integer `1`, expected struct PacoteDaBiblioteca at line 1 column 7");
  EXPECT_EQ(erro_de<Itens>(R"([["a",["1","m"]]])"),
            "invalid length 2, expected struct PacoteDaBiblioteca with 3 elements at line 1 column "
            "15");
  EXPECT_EQ(erro_de<Itens>(R"([["a",["1","m","s","t"]]])"),
            "too many elements, expected struct PacoteDaBiblioteca with 3 elements at line 1 "
            "column 22");
  EXPECT_EQ(erro_de<Itens>(R"([{"produto":"a","pacote":{"versao":"1","manifesto":{}}}])"),
            "invalid type: map, expected a string at line 1 column 52");
  // A list is expected at the top, so an object is refused at its opening brace.
  EXPECT_EQ(erro_de<Itens>(R"({"produto":"a"})"),
            "invalid type: map, expected a sequence at line 1 column 1");
}

TEST(Leitor, TopLevelOptionalAndUntypedValues) {
  const auto nada = ler<std::optional<Oferta>>("null");
  ASSERT_TRUE(nada.ok());
  EXPECT_FALSE(nada->has_value());
  const auto valor = ler<nlohmann::json>(R"({"b":[1,{"c":null}],"a":"\u00e9","b":2})");
  ASSERT_TRUE(valor.ok());
  EXPECT_EQ(valor->dump(), R"({"a":"é","b":2})")
      << "members by name; a repeated one keeps the last";
  // The second value of "k" is in array form, so a map value may change form between repeats.
  const auto mapa = ler<Caixa>(
      R"({"id":"x","pontos":[],"nomeados":{"k":{"nome":"a","tamanho":1,"rotulo":"r"},"k":["b",2]}})");
  ASSERT_TRUE(mapa.ok()) << mapa.erro();
  EXPECT_EQ(mapa->nomeados.at("k").nome, "b") << "a repeated key of a map keeps the last value";
  EXPECT_EQ(mapa->nomeados.at("k").rotulo, "padrao") << "and nothing of the earlier one";
  // Scalars at the top, with their own widths and kinds.
  EXPECT_EQ(*ler<std::filesystem::path>(R"("/a/b c")"), std::filesystem::path("/a/b c"));
  EXPECT_EQ(*ler<std::uint8_t>("255"), 255);
  // u8 stops at 255; 256 is placed on its last digit, column 3.
  EXPECT_EQ(erro_de<std::uint8_t>("256"),
            "invalid value: integer `256`, expected u8 at line 1 column 3");
  // One below the i64 minimum is refused, placed on its last digit at column 20.
  EXPECT_EQ(erro_de<std::int64_t>("-9223372036854775809"),
            "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 20");
  // A path takes no null, like any string member that is not a std::optional.
  EXPECT_EQ(erro_de<std::filesystem::path>("null"),
            "invalid type: null, expected a string at line 1 column 4");
  // From an already parsed value.
  const nlohmann::json j = {{"produto", "a"}, {"pacote", nullptr}};
  // Reading from an already parsed value applies the same record rules. Below, the empty array is
  // refused with the same text and position that reading the text [] gives.
  const auto item = ler<Item>(j);
  ASSERT_TRUE(item.ok());
  EXPECT_EQ(item->produto, "a");
  const auto mau = ler<Item>(nlohmann::json::array());
  ASSERT_FALSE(mau.ok());
  EXPECT_EQ(
      mau.erro(),
      "invalid length 0, expected struct ItemDaBiblioteca with 2 elements at line 1 column 2");
}

}  // namespace
