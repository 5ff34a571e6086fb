// Which recorded bundle paths the open command may use: an existing ".app"
// folder strictly inside the applications folder, after every link is resolved.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../ambiente.hpp"
#include "instalacao/estado_instalado.hpp"

namespace {

namespace fs = std::filesystem;

// The temporary root is canonicalised so that expected paths compare equal to the resolved paths
// the function returns.
TEST(CaminhoDoApp, SoBundlesDentroDaPastaDeProgramas) {
  std::string modelo = (fs::temp_directory_path() / "tnv-app-XXXXXX").native();
  const fs::path raiz = fs::canonical(mkdtemp(modelo.data()));
  const fs::path programas = raiz / "Applications" / "Tornavex";
  // Only A.app and Sub/F.app are real bundles here. The other names test the exact, case-sensitive
  // ".app" suffix and a folder named only ".app".
  for (const char* pasta : {"A.app", ".app", "B.APP", "Sub/F.app", "G.app.bak", "app"}) {
    fs::create_directories(programas / pasta);
  }
  fs::create_directories(raiz / "Fora.app");
  // C.app looks like it is inside but resolves outside, while D.app resolves to A.app inside.
  fs::create_directory_symlink(raiz / "Fora.app", programas / "C.app");
  fs::create_directory_symlink(programas / "A.app", programas / "D.app");
  // E.app is a regular file with a bundle-like name.
  teste::escrever(programas / "E.app", "arquivo");
  // "atalho" is a link to the applications folder, used to show that the folder argument is
  // resolved too.
  fs::create_directory_symlink(programas, raiz / "atalho");

  struct {
    const char* por_que;
    fs::path abrir;
    std::optional<fs::path> esperado;
  } const casos[] = {
      {"a bundle in the folder", programas / "A.app", programas / "A.app"},
      {"in a subfolder", programas / "Sub" / "F.app", programas / "Sub" / "F.app"},
      {"written with dots and slashes", programas.native() + "/./Sub//F.app/",
       programas / "Sub" / "F.app"},
      {"a link to a bundle inside resolves to it", programas / "D.app", programas / "A.app"},
      {"a link to a bundle outside", programas / "C.app", std::nullopt},
      {"named only .app", programas / ".app", std::nullopt},
      {"extension in upper case", programas / "B.APP", std::nullopt},
      {"another extension", programas / "G.app.bak", std::nullopt},
      {"no extension", programas / "app", std::nullopt},
      {"a regular file", programas / "E.app", std::nullopt},
      {"missing", programas / "Z.app", std::nullopt},
      {"the applications folder itself", programas, std::nullopt},
      {"outside", raiz / "Fora.app", std::nullopt},
  };
  // Each result is either the canonical bundle path or nullopt.
  for (const auto& caso : casos) {
    EXPECT_EQ(app::caminho_do_app(programas, caso.abrir), caso.esperado) << caso.por_que;
  }
  // The applications folder is canonicalised too.
  EXPECT_EQ(app::caminho_do_app(raiz / "atalho", programas / "A.app"), programas / "A.app");
  // An applications folder that does not exist gives nullopt for every bundle.
  EXPECT_EQ(app::caminho_do_app(raiz / "falta", programas / "A.app"), std::nullopt);
  // An applications folder that itself looks like a bundle is still not one.
  EXPECT_EQ(app::caminho_do_app(programas / "A.app", programas / "A.app"), std::nullopt);
  // D.app resolves to A.app, so the bundle equals the applications folder rather than lying
  // strictly inside it, and is refused.
  EXPECT_EQ(app::caminho_do_app(programas / "D.app", programas / "A.app/"), std::nullopt);
  fs::remove_all(raiz);
}

}  // namespace
