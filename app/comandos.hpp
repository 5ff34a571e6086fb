// The page's named commands: the dispatcher, the shared shape of an asynchronous
// command (read the arguments, check them, run the body on the blocking pool,
// reply) and the one command the dispatcher runs itself, `abrir_link`.
//
// The dispatcher runs on the main thread and only matches and hands the call on;
// argument reading and checks run on a worker thread, the body on a pool thread.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "casca/casca.hpp"
#include "tornavex/resultado.hpp"

namespace app {

using Falivel = tornavex::Resultado<nlohmann::json, std::string>;

// What an asynchronous command's checks hand to the pool.
struct Corpo {
  // The body, on a blocking-pool thread: the result, or the message for the page.
  std::function<Falivel(casca::Aplicacao&)> executar;
  // Optional last step after a successful body, on a worker thread (opening the
  // address or folder that the body returned); when it succeeds the reply is null.
  std::function<tornavex::Resultado<void, std::string>(casca::Aplicacao&, const nlohmann::json&)>
      depois;
};

struct Comando {
  std::string_view nome;
  // A command run at once by the dispatcher on the main thread...
  void (*sincrono)(casca::Chamada&) = nullptr;
  // ...or an asynchronous one: reads the arguments in order and runs the checks.
  std::function<tornavex::Resultado<Corpo, std::string>(const casca::Chamada&)> preparar;
};

// "invalid args `chave` for command `comando`: motivo"
[[nodiscard]] std::string argumento_invalido(std::string_view chave, std::string_view comando,
                                             std::string_view motivo);

// Reads the argument `chave` of `comando`'s call as a T, with the failure texts of
// every command (absent key, wrong shape, a bytes payload).
template <class T>
[[nodiscard]] tornavex::Resultado<T, std::string> ler_argumento(const casca::Chamada& chamada,
                                                                std::string_view chave,
                                                                std::string_view comando);

// As `ler_argumento`, for an argument that may be absent or null.
template <class T>
[[nodiscard]] tornavex::Resultado<std::optional<T>, std::string> ler_argumento_opcional(
    const casca::Chamada& chamada, std::string_view chave, std::string_view comando);

// Whether `url` may leave through `abrir_link`: "https://" in lower case and at
// most 2000 bytes.
[[nodiscard]] bool link_aceito(std::string_view url);

// `abrir_link`: opens an https link in the default browser; replies null, "link
// inválido" or the opener's own error.
void abrir_link(casca::Chamada& chamada);

// The commands of the application, in the dispatcher's order (by the name's
// length in bytes, then as listed).
[[nodiscard]] std::span<const Comando> comandos_da_aplicacao();

// Matches the call's name in `tabela` and hands the call on; false (the call
// untouched) when no command has that name.
[[nodiscard]] bool despachar_com(std::span<const Comando> tabela, casca::Chamada& chamada);

// The command handler of the application.
[[nodiscard]] bool despachar_comando(casca::Chamada& chamada);

// ---------------------------------------------------------------------------

namespace detalhe {
[[nodiscard]] std::optional<std::string> falta_de_argumento(const casca::Chamada& chamada,
                                                            std::string_view chave,
                                                            std::string_view comando);
}

template <class T>
tornavex::Resultado<T, std::string> ler_argumento(const casca::Chamada& chamada,
                                                  std::string_view chave,
                                                  std::string_view comando) {
  if (auto falta = detalhe::falta_de_argumento(chamada, chave, comando)) {
    return tornavex::falha(std::move(*falta));
  }
  try {
    return chamada.argumentos.at(std::string(chave)).get<T>();
  } catch (const nlohmann::json::exception& e) {
    return tornavex::falha(argumento_invalido(chave, comando, e.what()));
  }
}

template <class T>
tornavex::Resultado<std::optional<T>, std::string> ler_argumento_opcional(
    const casca::Chamada& chamada, std::string_view chave, std::string_view comando) {
  if (!chamada.corpo_em_bytes) {
    auto it = chamada.argumentos.is_object() ? chamada.argumentos.find(std::string(chave))
                                             : chamada.argumentos.end();
    if (!chamada.argumentos.is_object() || it == chamada.argumentos.end() || it->is_null()) {
      return std::optional<T>();
    }
  }
  auto r = ler_argumento<T>(chamada, chave, comando);
  if (!r) return tornavex::falha(std::move(r).erro());
  return std::optional<T>(std::move(r).valor());
}

}  // namespace app
