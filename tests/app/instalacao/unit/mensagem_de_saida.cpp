// The sentence the user reads for an exit code of the installer child, and the
// check that the records folder runs through real directories only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "instalacao/lancamento.hpp"

namespace fs = std::filesystem;

namespace {

// A temporary folder for one test. The destructor removes it with an error_code overload, so
// cleanup never throws.
class PastaTemporaria {
 public:
  PastaTemporaria() {
    std::string modelo = (fs::temp_directory_path() / "tnv-mensagem-XXXXXX").native();
    raiz_ = mkdtemp(modelo.data());
  }
  ~PastaTemporaria() {
    std::error_code e;
    fs::remove_all(raiz_, e);
  }
  const fs::path& raiz() const { return raiz_; }

 private:
  fs::path raiz_;
};

// Creates the missing parent folders and writes the bytes unchanged, which the invalid-UTF-8 case
// relies on.
void escrever(const fs::path& arquivo, const std::string& conteudo) {
  fs::create_directories(arquivo.parent_path());
  std::ofstream(arquivo, std::ios::binary) << conteudo;
}

// The sentence for code 13 when there is no usable detail. It ends at the parenthesis and period.
const std::string kSemDetalhe13 = "Não deu para concluir (código 13).";

struct Caso {
  const char* por_que;
  int codigo;
  std::optional<std::string> ultimo_erro;  // content of ultimo-erro.txt, none for no file
  std::string esperado;
};

// Codes 11, 14 and 15 map to fixed sentences that ignore the file. Any other code composes the
// generic sentence, followed by a space and the trimmed detail when one is readable.
TEST(MensagemDeSaida, FrasesFixasEComposta) {
  const std::string trava = "há outra operação ou operação interrompida neste produto";
  // Among the cases, the detail is read only when it is at most 8192 bytes and valid UTF-8.
  // Trimming covers Unicode white space as well as ASCII, for example U+00A0, U+3000 and U+2029.
  const Caso casos[] = {
      {"11 is fixed even with a detail on disk", 11, "caminho inseguro: x",
       "Este pacote não tem a assinatura da Tornavex e não foi instalado."},
      {"14 is fixed", 14, "aplicativo em execução",
       "Feche o aplicativo e o DAW antes de atualizar o produto."},
      {"15 is fixed", 15, "produto não instalado pelo Hub",
       "Este produto não está instalado pelo Hub."},
      {"detail loses its line break", 13, trava + "\n",
       "Não deu para concluir (código 13). " + trava},
      {"no file: ends in the parenthesis and period", 16, std::nullopt,
       "Não deu para concluir (código 16)."},
      {"Unicode white space around the detail is trimmed", 13, "\u00a0\u3000 x \u2029",
       "Não deu para concluir (código 13). x"},
      {"a detail of white space only is no detail", 13, " \t\n", kSemDetalhe13},
      {"exactly 8192 bytes is read", 13, std::string(8192, 'a'),
       "Não deu para concluir (código 13). " + std::string(8192, 'a')},
      {"8193 bytes is not read", 13, std::string(8193, 'a'), kSemDetalhe13},
      {"not UTF-8 is not read", 13, std::string("erro \xff"), kSemDetalhe13},
      {"any other code, say 0 or 255", 255, "x", "Não deu para concluir (código 255). x"},
  };
  for (const auto& caso : casos) {
    // A fresh folder per case keeps a file written for one case from being read by the next.
    PastaTemporaria pasta;
    const fs::path instalados = pasta.raiz() / "Instalados";
    fs::create_directories(instalados);
    // When `ultimo_erro` is empty, no file is written, which gives the "no file" case.
    if (caso.ultimo_erro) escrever(instalados / "ultimo-erro.txt", *caso.ultimo_erro);
    EXPECT_EQ(app::mensagem_de_saida(instalados, caso.codigo), caso.esperado) << caso.por_que;
  }
}

// The detail is read only from a regular file that is not a link, inside a records folder reached
// without links. Anything else falls back to the sentence without a detail.
TEST(MensagemDeSaida, SoLeArquivoComumEmPastasReais) {
  PastaTemporaria pasta;
  const fs::path real = pasta.raiz() / "real";
  escrever(real / "ultimo-erro.txt", "detalhe");
  escrever(pasta.raiz() / "outro.txt", "de um link");

  // The file itself a link to a small regular file.
  const fs::path com_link = pasta.raiz() / "com-link";
  fs::create_directories(com_link);
  // The link points to a small, valid file, so the refusal comes from the link itself and not from
  // the content.
  fs::create_symlink(pasta.raiz() / "outro.txt", com_link / "ultimo-erro.txt");
  EXPECT_EQ(app::mensagem_de_saida(com_link, 13), kSemDetalhe13);

  // A folder in place of the file.
  const fs::path com_pasta = pasta.raiz() / "com-pasta";
  fs::create_directories(com_pasta / "ultimo-erro.txt");
  EXPECT_EQ(app::mensagem_de_saida(com_pasta, 13), kSemDetalhe13);

  // The records folder reached through a link.
  fs::create_directory_symlink(real, pasta.raiz() / "atalho");
  // Reading the same file through a link to its folder is refused, while the direct path in the
  // next check is accepted.
  EXPECT_EQ(app::mensagem_de_saida(pasta.raiz() / "atalho", 13), kSemDetalhe13);
  EXPECT_EQ(app::mensagem_de_saida(real, 13), "Não deu para concluir (código 13). detalhe");
}

// `pastas_reais` accepts a path when every part that exists is a real directory. Parts that do not
// exist yet are allowed, while any link or regular file along the way rejects the path.
TEST(PastasReais, LinksEArquivosNoCaminho) {
  PastaTemporaria pasta;
  fs::create_directories(pasta.raiz() / "a" / "b");
  escrever(pasta.raiz() / "arquivo", "x");
  fs::create_directory_symlink(pasta.raiz() / "a", pasta.raiz() / "link");

  struct {
    const char* por_que;
    fs::path caminho;
    bool esperado;
  } const casos[] = {
      {"existing real folders", pasta.raiz() / "a" / "b", true},
      {"missing below an existing folder", pasta.raiz() / "a" / "falta" / "x", true},
      {"trailing slash", fs::path(pasta.raiz() / "a" / "b").native() + "/", true},
      {"parent is a link to a folder", pasta.raiz() / "link" / "b", false},
      {"the path itself is a link to a folder", pasta.raiz() / "link", false},
      {"a regular file on the way", pasta.raiz() / "arquivo" / "x", false},
      {"the root", "/", true},
  };
  for (const auto& caso : casos) {
    EXPECT_EQ(app::pastas_reais(caso.caminho), caso.esperado) << caso.por_que;
  }
}

}  // namespace
