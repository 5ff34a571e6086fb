/*
 * Carries out the installed-product commands on a pool thread. Each first checks the id against
 * the product rule and resolves the install folders. Uninstalling writes a request file into the
 * cache, runs the installer child on it and reports the product's state. Opening and showing files
 * go through the platform opener. The remembered offer is only read, to fill the uninstall
 * request.
 */
#include "instalar/produto.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <optional>
#include <system_error>
#include <utility>

#include "instalacao/em_execucao.hpp"
#include "instalacao/estado_instalado.hpp"
#include "instalacao/lancamento.hpp"
#include "instalacao/pedido.hpp"
#include "instalar/ofertas.hpp"
#include "pacote/registro.hpp"

namespace app {

namespace fs = std::filesystem;

namespace {

// A folder, links followed.
bool e_pasta(const fs::path& caminho) {
  // Uses stat rather than lstat, so a link to a folder counts as one; any error, a missing path
  // included, gives false.
  struct stat st {};
  return ::stat(caminho.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes `texto` to `arquivo`, created or replaced.
tornavex::Resultado<void, std::string> gravar(const fs::path& arquivo, const std::string& texto) {
  std::FILE* f = std::fopen(arquivo.c_str(), "wbe");
  if (f == nullptr) return tornavex::falha(std::string(std::strerror(errno)));
  const bool escrito = std::fwrite(texto.data(), 1, texto.size(), f) == texto.size();
  // errno is saved before fclose can overwrite it, so a short write reports its own cause; after a
  // full write, a failing fclose reports fclose's errno instead.
  const int erro = errno;
  if (std::fclose(f) != 0 || !escrito) {
    return tornavex::falha(std::string(std::strerror(escrito ? errno : erro)));
  }
  return {};
}

}  // namespace

tornavex::Resultado<nlohmann::json, std::string> desinstalar_bloqueante(
    const Ambiente& ambiente, const std::string& produto) {
  if (!produto_valido(produto)) return tornavex::falha(std::string("código inválido"));
  auto locais = resolver_locais();
  if (!locais) return tornavex::falha(std::move(locais).erro());
  // The remembered offer, when there is one, supplies the request's version, manifest and
  // signature, and at the end the parsed manifest for the state report.
  const std::optional<PacoteVerificado> oferta =
      buscar_pacote_verificado(*ambiente.estado, produto);
  // Only an installed bundle that is running blocks removal; a product with no bundle goes ahead.
  if (auto bundle = app_instalado(*locais, produto); bundle && app_em_execucao(*bundle)) {
    return tornavex::falha(std::string(kFecheParaDesinstalar));
  }
  Pedido pedido{produto, {}, {}, {}, {}, std::nullopt, std::nullopt, std::nullopt};
  if (oferta) {
    pedido.versao = oferta->versao;
    pedido.manifesto = oferta->manifesto;
    pedido.assinatura = oferta->assinatura;
  }
  auto cache = pasta_de_cache(ambiente);
  if (!cache) return tornavex::falha(std::move(cache).erro());
  const fs::path pasta = *cache / "desinstalar";
  std::error_code ec;
  fs::create_directories(pasta, ec);
  if (ec) return tornavex::falha(ec.message());
  auto texto = serializar_pedido(pedido);
  if (!texto) return tornavex::falha(std::move(texto).erro());
  const fs::path arquivo = pasta / (produto + ".json");
  if (auto gravado = gravar(arquivo, *texto); !gravado) return tornavex::falha(gravado.erro());

  auto codigo = executar_sistema("desinstalar", arquivo);
  // The request file is removed once the child has ended, before its exit code is looked at,
  // whatever the outcome.
  fs::remove(arquivo, ec);  // whatever the child gave; a failure here is ignored
  if (!codigo) return tornavex::falha(std::move(codigo).erro());
  if (*codigo != 0) return tornavex::falha(mensagem_de_saida(locais->instalados, *codigo));
  return estado_instalado(*locais, produto, oferta ? &oferta->manifesto_lido : nullptr);
}

tornavex::Resultado<void, std::string> abrir_app_bloqueante(const Ambiente& ambiente,
                                                            const std::string& produto) {
  if (!produto_valido(produto)) return tornavex::falha(std::string("código inválido"));
  auto locais = resolver_locais();
  if (!locais) return tornavex::falha(std::move(locais).erro());
  const auto bundle = app_instalado(*locais, produto);
  if (!bundle) return tornavex::falha(std::string(kAppNaoInstalado));
  const std::string& texto = bundle->native();
  // The bundle must be an absolute path to an existing folder whose name ends in ".app" with
  // something before it, e.g. "/Applications/X.app"; anything else is refused before the opener is
  // asked.
  if (texto.empty() || texto.front() != '/' || !e_pasta(*bundle) ||
      bundle->filename().extension() != ".app" || bundle->filename() == ".app") {
    return tornavex::falha(std::string(kBundleInvalido));
  }
  if (!ambiente.abridor.abrir_app) return tornavex::falha(std::string(kNaoAbriu));
  auto aberto = ambiente.abridor.abrir_app(*bundle);
  if (aberto) return {};
  // Only a launch that did not start passes its own text on; every other failure kind gets the
  // generic message.
  if (aberto.erro().tipo == plataforma::FalhaAoAbrirApp::Tipo::nao_iniciou) {
    return tornavex::falha(std::string(kNaoDeuParaAbrir) + aberto.erro().texto);
  }
  return tornavex::falha(std::string(kNaoAbriu));
}

tornavex::Resultado<fs::path, std::string> mostrar_arquivos_bloqueante(const std::string& produto) {
  if (!produto_valido(produto)) return tornavex::falha(std::string("código inválido"));
  auto locais = resolver_locais();
  if (!locais) return tornavex::falha(std::move(locais).erro());
  std::optional<fs::path> candidata;
  if (auto bundle = app_instalado(*locais, produto)) {
    // The root path is its own parent, so a bundle there gives no candidate; "/Applications/X.app"
    // gives "/Applications". When a bundle exists, the package record is never consulted.
    if (bundle->has_parent_path() && bundle->parent_path() != *bundle) {
      candidata = bundle->parent_path();
    }
  } else if (auto registro = pacote::ler_registro(produto, *locais)) {
    for (const std::string& pasta : registro->pastas) {
      if (e_pasta(pasta)) {
        candidata = pasta;
        break;
      }
    }
  }
  // Checked again because the bundle's parent was not yet tested as a folder.
  if (!candidata || !e_pasta(*candidata)) return tornavex::falha(std::string(kSemArquivos));
  return *candidata;
}

tornavex::Resultado<void, std::string> mostrar_pasta(const plataforma::Abridor& abridor,
                                                     const fs::path& pasta) {
  if (!abridor.mostrar_pasta) return tornavex::falha(std::string("no system opener is registered"));
  const std::string& bytes = pasta.native();
  // Replaces invalid UTF-8 in the path's bytes; the returned buffer is newly allocated and freed
  // once copied.
  gchar* texto = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  const std::string valido(texto);
  g_free(texto);
  return abridor.mostrar_pasta(valido);
}

}  // namespace app
