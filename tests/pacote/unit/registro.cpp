// The installed record: its exact text, the reading conventions, the rules that
// make a record acceptable, the size limit, and the walk of installed folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "apoio/zip_instalacao.hpp"
#include "pacote/registro.hpp"

namespace {

namespace fs = std::filesystem;
using pacote::ArquivoInstalado;
using pacote::Registro;

TEST(TextoDoRegistro, FormaExata) {
  Registro r;
  r.produto = "p";
  r.versao = "1\n\"2\"";
  r.plataforma = "macos-arm64";
  r.nome = "Órgão\x01\x1f\x7f";
  r.criado = "2026-01-02T03:04:05Z";
  r.abrir = "/h/Applications/Tornavex/P.app";
  r.arquivos = {ArquivoInstalado{"/h/a\\b\tc", "ab", 7, 493, std::nullopt},
                ArquivoInstalado{"/h/l", "cd", 1, std::nullopt, "x"}};
  const std::string esperado = R"({
  "produto": "p",
  "versao": "1\n\"2\"",
  "plataforma": "macos-arm64",
  "nome": "Órgão\u0001\u001f)"
                               "\x7f"
                               R"(",
  "criado": "2026-01-02T03:04:05Z",
  "abrir": "/h/Applications/Tornavex/P.app",
  "atalho": null,
  "legado_desinstalar": "",
  "arquivos": [
    {
      "caminho": "/h/a\\b\tc",
      "sha256": "ab",
      "tamanho": 7,
      "modo": 493
    },
    {
      "caminho": "/h/l",
      "sha256": "cd",
      "tamanho": 1,
      "link": "x"
    }
  ],
  "pastas": []
})";
  auto t = pacote::texto_do_registro(r);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, esperado);
  // Reading the text back must give a record equal to the one that was written.
  EXPECT_EQ(pacote::registro_do_texto(*t), r);

  // A folder holding a byte that is not valid UTF-8 makes writing fail rather than produce text.
  r.pastas.push_back("/h/\xff.app");
  auto ruim = pacote::texto_do_registro(r);
  ASSERT_FALSE(ruim);
  EXPECT_EQ(int(ruim.erro().tipo), 1);
  EXPECT_NE(ruim.erro().mensagem.find("invalid UTF-8 byte"), std::string::npos);
}

// Reading ignores unknown members even when they have nested values, takes a string for atalho and
// null for abrir, and allows trailing whitespace. It refuses repeated members, a top level that is
// not an object, anything after the object, missing required members, and null for
// legado_desinstalar.
TEST(TextoDoRegistro, ConvencoesDeLeitura) {
  const std::string base =
      R"("produto":"p","versao":"1","plataforma":"macos-arm64","nome":"n","criado":"c",)"
      R"("arquivos":[{"caminho":"/x","sha256":"s","tamanho":1}],"pastas":["/d"])";
  const struct {
    std::string texto;
    bool aceito;
    const char* por_que;
  } casos[] = {
      {"{" + base + "}", true, "mínimo"},
      {"{" + base + R"(,"outro":[1,{"a":2}],"atalho":"x","abrir":null})" + "\n\t ", true,
       "membros a mais, atalho texto, espaço no fim"},
      {"{" + base + R"(,"produto":"p"})", false, "membro repetido"},
      {"[" + base + "]", false, "lista no topo"},
      {"{" + base + "} x", false, "lixo depois"},
      {R"({"produto":"p"})", false, "faltam membros"},
      {"{" + base + R"(,"legado_desinstalar":null})", false, "nulo onde não cabe"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(pacote::registro_do_texto(c.texto).has_value(), c.aceito) << c.por_que;
  }
  // Members left out of the text read as an empty legado_desinstalar, no abrir and no file mode.
  auto r = pacote::registro_do_texto("{" + base + "}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->legado_desinstalar, "");
  EXPECT_EQ(r->abrir, std::nullopt);
  EXPECT_EQ(r->arquivos[0].modo, std::nullopt);

  // The outer object plus 128 nested arrays makes 129 levels, which must be refused.
  std::string fundo = "{" + base + R"(,"x":)";
  for (int i = 0; i < 128; ++i) fundo += "[";
  for (int i = 0; i < 128; ++i) fundo += "]";
  EXPECT_FALSE(pacote::registro_do_texto(fundo + "}")) << "129 níveis";
}

// l binds to casa.locais during construction, so it must stay declared after casa.
class Validacao : public ::testing::Test {
 protected:
  // The baseline record passes every rule. It has one folder in each of the three locations: the
  // .app under programas, the .clap under clap, and the product id under dados. abrir equals the
  // .app folder, and each file lies strictly inside a folder.
  Registro valido() const {
    Registro r;
    r.produto = "sint";
    r.versao = "1";
    r.plataforma = "macos-arm64";
    r.nome = "Sint";
    r.criado = "2026-01-01T00:00:00Z";
    r.abrir = l.programas + "/Sint.app";
    r.pastas = {l.programas + "/Sint.app", l.clap + "/Sint.clap", l.dados + "/sint"};
    r.arquivos = {ArquivoInstalado{l.programas + "/Sint.app/Contents/Info.plist", "s", 1, 420, {}},
                  ArquivoInstalado{l.dados + "/sint/a/b.txt", "s", 1, 420, {}}};
    return r;
  }
  apoio::CasaDeTeste casa;
  const pacote::Locais& l = casa.locais;
};

// Going by these cases, a record needs 1 to 8 folders and 1 to 500 files. Another product or a
// foreign platform is refused, and extensions are case sensitive. abrir must be one of the folders
// and lie under programas. Each file must sit strictly below a folder, with no .. in it.
TEST_F(Validacao, RegrasDoRegistro) {
  using Mudanca = std::function<void(Registro&)>;
  const struct {
    const char* por_que;
    Mudanca mudar;
    bool aceito;
  } casos[] = {
      {"válido", [](Registro&) {}, true},
      {"outro produto", [](Registro& r) { r.produto = "outro"; }, false},
      {"outra plataforma", [](Registro& r) { r.plataforma = "windows-x64"; }, false},
      {"sem pastas", [](Registro& r) { r.pastas.clear(); }, false},
      {"9 pastas", [](Registro& r) { r.pastas.resize(9, r.pastas[0]); }, false},
      {"8 pastas", [](Registro& r) { r.pastas.resize(8, r.pastas[0]); }, true},
      {"sem arquivos", [](Registro& r) { r.arquivos.clear(); }, false},
      {"500 arquivos", [](Registro& r) { r.arquivos.resize(500, r.arquivos[0]); }, true},
      {"501 arquivos", [](Registro& r) { r.arquivos.resize(501, r.arquivos[0]); }, false},
      {".APP maiúsculo", [this](Registro& r) { r.pastas[0] = l.programas + "/Sint.APP"; }, false},
      {".app em clap", [this](Registro& r) { r.pastas[1] = l.clap + "/Sint.app"; }, false},
      {"pasta de dados de outro produto", [this](Registro& r) { r.pastas[2] = l.dados + "/outro"; },
       false},
      {"pasta fora dos locais",
       [this](Registro& r) { r.pastas[1] = casa.raiz.string() + "/x.clap"; }, false},
      {"abrir fora das pastas", [this](Registro& r) { r.abrir = l.programas + "/Outro.app"; },
       false},
      {"abrir fora de programas", [this](Registro& r) { r.abrir = l.clap + "/Sint.clap"; }, false},
      {"abrir ausente", [](Registro& r) { r.abrir.reset(); }, true},
      {"arquivo igual à pasta",
       [this](Registro& r) { r.arquivos[0].caminho = l.programas + "/Sint.app"; }, false},
      {"arquivo fora das pastas",
       [this](Registro& r) { r.arquivos[0].caminho = l.programas + "/x"; }, false},
      {"arquivo com .. no resto",
       [this](Registro& r) { r.arquivos[0].caminho = l.programas + "/Sint.app/../x"; }, false},
      {"arquivo com barra invertida lida como /",
       [this](Registro& r) { r.arquivos[0].caminho = l.programas + "/Sint.app/a\\b"; }, true},
      {"arquivo com // ou ./ depois da pasta",
       [this](Registro& r) {
         // A doubled slash or a ./ right after the folder is absorbed, but a doubled slash later
         // in the rest is refused, as the next case shows.
         r.arquivos[0].caminho = l.programas + "/Sint.app//Contents/Info.plist";
         r.arquivos[1].caminho = l.dados + "/sint/./a/b.txt";
       },
       true},
      {"arquivo com // dentro do resto",
       [this](Registro& r) { r.arquivos[0].caminho = l.programas + "/Sint.app/Contents//x"; },
       false},
      {"pasta e abrir terminados em /.",
       [this](Registro& r) {
         // A trailing /. leaves a folder and abrir the same folder. A folder that reduces to a
         // location itself, such as clap plus /., is refused.
         r.pastas[0] = l.programas + "/Sint.app/.";
         r.abrir = r.pastas[0];
       },
       true},
      {"pasta de dados terminada em /./",
       [this](Registro& r) { r.pastas[2] = l.dados + "/sint/./"; }, true},
      {"arquivo terminado em /. ou /",
       [](Registro& r) {
         r.arquivos[0].caminho += "/.";
         r.arquivos[1].caminho += "/";
       },
       true},
      {"arquivo terminado em /..", [](Registro& r) { r.arquivos[0].caminho += "/.."; }, false},
      {"pasta que é só /.", [this](Registro& r) { r.pastas[1] = l.clap + "/."; }, false},
      {"mesma pasta escrita com //",
       [this](Registro& r) {
         // A doubled slash inside the location part and a trailing slash still leave this folder
         // under programas.
         r.pastas[0] = l.programas + "//Sint.app/";
         r.abrir = r.pastas[0];
       },
       true},
  };
  for (const auto& c : casos) {
    // Each case starts from a fresh valid record, so only its own change decides the outcome.
    Registro r = valido();
    c.mudar(r);
    EXPECT_EQ(pacote::validar_registro(r, "sint", l), c.aceito) << c.por_que;
  }
}

// Validation also looks at the disk. Once the programas location is itself a symbolic link to
// another folder, the same record is refused, even though none of its paths changed.
TEST_F(Validacao, PastaAlcancadaPorLink) {
  const Registro r = valido();
  fs::create_directories(l.programas + "/Sint.app");
  EXPECT_TRUE(pacote::validar_registro(r, "sint", l));
  fs::rename(l.programas, casa.raiz / "real");
  fs::create_symlink(casa.raiz / "real", l.programas);
  EXPECT_FALSE(pacote::validar_registro(r, "sint", l));
}

// The record file is <id>.json under instalados. Padding with spaces, which reading allows after
// the object, reaches exactly the maximum size, which is accepted; one byte more is refused.
TEST_F(Validacao, LimiteDeTamanhoNaLeitura) {
  auto texto = pacote::texto_do_registro(valido());
  ASSERT_TRUE(texto);
  fs::create_directories(l.instalados);
  const fs::path arquivo = fs::path(l.instalados) / "sint.json";
  const auto gravar = [&](std::size_t tamanho) {
    std::string t = *texto;
    t.resize(tamanho, ' ');
    std::ofstream(arquivo, std::ios::binary | std::ios::trunc) << t;
  };
  gravar(pacote::tamanho_maximo_do_registro);
  EXPECT_TRUE(pacote::ler_registro("sint", l));
  gravar(pacote::tamanho_maximo_do_registro + 1);
  EXPECT_FALSE(pacote::ler_registro("sint", l));
  gravar(texto->size());
  // The file holds product sint, so reading it as outro fails, and the capitalized Sint is refused
  // as an invalid id.
  EXPECT_FALSE(pacote::ler_registro("outro", l)) << "o registro é de sint";
  EXPECT_FALSE(pacote::ler_registro("Sint", l)) << "id inválido";
}

// Registered files that are missing, and extra empty folders, are tolerated. An unregistered
// symbolic link or file below the folder, or a folder that does not exist, makes the check fail.
TEST_F(Validacao, SoArquivosRegistrados) {
  const fs::path p = casa.raiz / "p.app";
  fs::create_directories(p / "Contents");
  std::ofstream(p / "Contents" / "a") << "a";
  const std::vector<ArquivoInstalado> registrados = {
      ArquivoInstalado{(p / "Contents" / "a").string(), "", 1, {}, {}},
      ArquivoInstalado{(p / "faltando").string(), "", 1, {}, {}}};
  EXPECT_TRUE(pacote::so_arquivos_registrados(p.string(), registrados));
  fs::create_directories(p / "vazia");
  EXPECT_TRUE(pacote::so_arquivos_registrados(p.string(), registrados)) << "pasta vazia extra";
  // The link points at a folder that holds registered files, yet the link itself is an entry the
  // list does not contain.
  fs::create_directory_symlink(p / "Contents", p / "Versao");
  EXPECT_FALSE(pacote::so_arquivos_registrados(p.string(), registrados)) << "link não registrado";
  fs::remove(p / "Versao");
  std::ofstream(p / "vazia" / "extra") << "x";
  EXPECT_FALSE(pacote::so_arquivos_registrados(p.string(), registrados)) << "arquivo extra";
  EXPECT_FALSE(pacote::so_arquivos_registrados((casa.raiz / "nao-existe").string(), registrados));
}

}  // namespace
