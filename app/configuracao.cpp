#include "configuracao.hpp"

#include <regex>

namespace app {

tornavex::Resultado<casca::Configuracao, std::string> construir_configuracao(
    casca::TabelaDeAtivos ativos, std::string_view versao) {
  static const std::regex semver(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
      R"((-((0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(\.(0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*))?)"
      R"((\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$)");
  if (!std::regex_match(versao.begin(), versao.end(), semver)) {
    return tornavex::falha("the version \"" + std::string(versao) + "\" is not a semantic version");
  }

  casca::Configuracao c;
  c.nome_do_produto = "Tornavex Hub";
  c.versao = std::string(versao);
  c.identificador = "com.tornavex.hub";
  c.janela.rotulo = "main";
  c.janela.titulo = "Tornavex Hub";
  c.janela.pagina_inicial = "index.html";
  c.janela.largura = 1440;
  c.janela.altura = 900;
  c.janela.largura_minima = 1100;
  c.janela.altura_minima = 720;
  c.janela.fundo = {8, 9, 11, 255};
  c.janela.decoracoes = false;
  c.janela.redimensionavel = true;
  c.politica_de_conteudo = std::string(kPoliticaDeConteudo);
  // The page may read the application's identity, listen to events and work its
  // own window from the title bar; nothing else of the shell, so every link
  // leaves through the `abrir_link` command.
  c.permissoes = {
      "casca:app/nome",          "casca:app/versao",       "casca:app/identificador",
      "casca:evento/ouvir",      "casca:evento/parar",     "casca:janela/titulo",
      "casca:janela/maximizada", "casca:janela/minimizar", "casca:janela/alternar_maximizar",
      "casca:janela/fechar",     "casca:janela/arrastar",
  };
  c.ativos = ativos;
  return c;
}

}  // namespace app
