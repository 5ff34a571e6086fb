/*
 * Turns each installation command call into a Corpo: the argument is read and checked at once, and
 * the returned closure, run later with the application handle, builds an Ambiente from that handle
 * and calls the matching blocking body. Four commands read the "produto" string through
 * com_produto; instalados reads the library items instead. mostrar_arquivos also attaches a
 * `depois` step that gets the body's JSON result and hands the folder to the opener.
 */
#include "instalar/comandos_de_instalacao.hpp"

#include <utility>

#include "instalar/ambiente.hpp"
#include "instalar/instalar.hpp"
#include "instalar/ofertas.hpp"
#include "instalar/produto.hpp"

namespace app {

namespace {

// A body that takes the product id and the environment of the shell.
template <class F>
tornavex::Resultado<Corpo, std::string> com_produto(const casca::Chamada& chamada,
                                                    std::string_view comando, F corpo) {
  auto produto = ler_argumento<std::string>(chamada, "produto", comando);
  if (!produto) return tornavex::falha(std::move(produto).erro());
  // The id is moved into the closure, so the body, which runs after this call returns, owns its
  // copy; each run builds a fresh Ambiente from the handle it is given.
  return Corpo{[produto = std::move(produto).valor(),
                corpo = std::move(corpo)](casca::Aplicacao& aplicacao) -> Falivel {
                 return corpo(ambiente_da_aplicacao(aplicacao), produto);
               },
               {}};
}

}  // namespace

Ambiente ambiente_da_aplicacao(casca::Aplicacao& aplicacao) {
  // The emitter captures the handle by reference, so this Ambiente must not outlive the Aplicacao
  // it was built from.
  return Ambiente{
      obter_estado(aplicacao), aplicacao.abridor(), aplicacao.pasta_de_cache(),
      [&aplicacao](const nlohmann::json& carga) { aplicacao.emitir("download", carga); }};
}

tornavex::Resultado<std::filesystem::path, std::string> pasta_de_cache(const Ambiente& ambiente) {
  // An empty path is how the shell reports that it has no cache folder; instalar_bloqueante asks
  // for it before creating any download folder.
  if (ambiente.pasta_de_cache.empty()) {
    return tornavex::falha(std::string("the application's cache folder is unknown"));
  }
  return ambiente.pasta_de_cache;
}

tornavex::Resultado<Corpo, std::string> preparar_instalados(const casca::Chamada& chamada) {
  constexpr std::string_view kComando = "instalados";
  // This check comes before `at` below, which throws on a missing key.
  if (auto falta = detalhe::falta_de_argumento(chamada, "itens", kComando)) {
    return tornavex::falha(std::move(*falta));
  }
  auto itens = ler_itens(chamada.argumentos.at("itens"));
  if (!itens) return tornavex::falha(argumento_invalido("itens", kComando, itens.erro()));
  return Corpo{[itens = std::move(itens).valor()](casca::Aplicacao& aplicacao) -> Falivel {
                 return instalados_bloqueante(*obter_estado(aplicacao), itens);
               },
               {}};
}

tornavex::Resultado<Corpo, std::string> preparar_instalar(const casca::Chamada& chamada) {
  return com_produto(chamada, "instalar", instalar_bloqueante);
}

tornavex::Resultado<Corpo, std::string> preparar_desinstalar(const casca::Chamada& chamada) {
  return com_produto(chamada, "desinstalar", desinstalar_bloqueante);
}

tornavex::Resultado<Corpo, std::string> preparar_abrir_app(const casca::Chamada& chamada) {
  return com_produto(chamada, "abrir_app",
                     [](const Ambiente& ambiente, const std::string& produto) -> Falivel {
                       auto aberto = abrir_app_bloqueante(ambiente, produto);
                       if (!aberto) return tornavex::falha(std::move(aberto).erro());
                       // A successful open has nothing to tell the page, so the body answers JSON
                       // null.
                       return nlohmann::json(nullptr);
                     });
}

tornavex::Resultado<Corpo, std::string> preparar_mostrar_arquivos(const casca::Chamada& chamada) {
  auto corpo = com_produto(chamada, "mostrar_arquivos",
                           [](const Ambiente&, const std::string& produto) -> Falivel {
                             auto pasta = mostrar_arquivos_bloqueante(produto);
                             if (!pasta) return tornavex::falha(std::move(pasta).erro());
                             // `depois` below reads this back with get<std::string>, so the body
                             // must keep answering a JSON string.
                             return nlohmann::json(pasta->native());
                           });
  // A failed argument read has no body to attach the follow-up step to.
  if (!corpo) return corpo;
  // After the body, on the worker thread: the folder goes to the file manager.
  corpo->depois = [](casca::Aplicacao& aplicacao,
                     const nlohmann::json& pasta) -> tornavex::Resultado<void, std::string> {
    return mostrar_pasta(aplicacao.abridor(), pasta.get<std::string>());
  };
  return corpo;
}

}  // namespace app
