/*
 * Matches a page call's name against a fixed table and either runs the command at once on the
 * calling thread or hands the call to the shell's worker. There, the command's `preparar` reads
 * and checks the arguments and returns a Corpo. The Corpo's `executar` then runs on the blocking
 * pool, and the reply is sent from the continuation, after the optional `depois` step when there
 * is one. The argument helpers build the failure texts that every command shares.
 */
#include "comandos.hpp"

#include <array>

#include "instalar/comandos_de_instalacao.hpp"
#include "loja/catalogo.hpp"
#include "loja/conta.hpp"
#include "loja/pedidos.hpp"

namespace app {

std::string argumento_invalido(std::string_view chave, std::string_view comando,
                               std::string_view motivo) {
  std::string s = "invalid args `";
  s += chave;
  s += "` for command `";
  s += comando;
  s += "`: ";
  s += motivo;
  return s;
}

namespace detalhe {

// A bytes payload is reported before the key check, since such a call has no JSON arguments to
// look in.
std::optional<std::string> falta_de_argumento(const casca::Chamada& chamada, std::string_view chave,
                                              std::string_view comando) {
  if (chamada.corpo_em_bytes) {
    return argumento_invalido(chave, comando,
                              "command " + std::string(comando) + " expected a value for key " +
                                  std::string(chave) + " but the IPC call used a bytes payload");
  }
  // A key whose value is null counts as present here; ler_argumento_opcional filters out null
  // before calling in.
  if (!chamada.argumentos.is_object() || !chamada.argumentos.contains(std::string(chave))) {
    return argumento_invalido(
        chave, comando,
        "command " + std::string(comando) + " missing required key " + std::string(chave));
  }
  return std::nullopt;
}

}  // namespace detalhe

bool link_aceito(std::string_view url) { return url.starts_with("https://") && url.size() <= 2000; }

void abrir_link(casca::Chamada& chamada) {
  auto url = ler_argumento<std::string>(chamada, "url", "abrir_link");
  if (!url) {
    chamada.resposta.falha(std::move(url).erro());
    return;
  }
  if (!link_aceito(*url)) {
    chamada.resposta.falha("link inválido");
    return;
  }
  const auto& abridor = chamada.aplicacao->abridor();
  // Empty when no opener was registered with the shell.
  if (!abridor.abrir_url) {
    chamada.resposta.falha("no system opener is registered");
    return;
  }
  auto aberto = abridor.abrir_url(*url);
  if (!aberto) {
    chamada.resposta.falha(std::move(aberto).erro());
    return;
  }
  chamada.resposta.sucesso("null");
}

namespace {

// The call is moved into the worker task and `preparar` is copied, so the table entry stays usable
// for later calls.
void iniciar_assincrono(const Comando& comando, casca::Chamada chamada) {
  casca::Aplicacao* app = chamada.aplicacao;
  app->assincrono([app, preparar = comando.preparar, chamada = std::move(chamada)]() mutable {
    auto corpo = preparar(chamada);
    if (!corpo) {
      chamada.resposta.falha(std::move(corpo).erro());
      return;
    }
    // Moved out so that the pool task owns the body and the continuation owns `depois`.
    auto executar = std::move(corpo->executar);
    auto depois = std::move(corpo->depois);
    app->no_bloqueante<Falivel>(
        [app, executar = std::move(executar)] { return executar(*app); },
        [app, resposta = chamada.resposta,
         depois = std::move(depois)](tornavex::Resultado<Falivel, std::string> fim) mutable {
          // There are two layers of failure: the outer result fails when the pool task itself
          // fails, and the inner Falivel fails when the body returns an error.
          if (!fim) {
            resposta.falha(std::move(fim).erro());
            return;
          }
          Falivel valor = std::move(fim).valor();
          if (!valor) {
            resposta.falha(std::move(valor).erro());
            return;
          }
          if (depois) {
            // The body's value was only for this step; the page gets null.
            if (auto r = depois(*app, *valor); !r) {
              resposta.falha(std::move(r).erro());
              return;
            }
            resposta.sucesso("null");
            return;
          }
          // Compact JSON; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
          resposta.sucesso(valor->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        });
  });
}

}  // namespace

bool despachar_com(std::span<const Comando> tabela, casca::Chamada& chamada) {
  const std::string& nome = chamada.nome;
  // Table names run from 4 bytes ("sair") to 19 ("cancelar_assinatura"), so no other length can
  // match; a longer name added to the table needs this bound widened.
  if (nome.size() < 4 || nome.size() > 19) return false;
  for (const Comando& c : tabela) {
    if (c.nome.size() != nome.size() || c.nome != nome) continue;
    if (c.sincrono != nullptr) {
      c.sincrono(chamada);
    } else {
      // After this move the caller's call is spent; only a false return leaves it untouched.
      iniciar_assincrono(c, std::move(chamada));
    }
    return true;
  }
  return false;
}

std::span<const Comando> comandos_da_aplicacao() {
  // Sorted by name length; the first matching entry wins, and only `abrir_link` is synchronous.
  static const std::array<Comando, 19> tabela{{
      {"sair", nullptr, preparar_sair},
      {"pedir", nullptr, preparar_pedir},
      {"sessao", nullptr, preparar_sessao},
      {"entrar", nullptr, preparar_entrar},
      {"produto", nullptr, preparar_produto},
      {"produtos", nullptr, preparar_produtos},
      {"instalar", nullptr, preparar_instalar},
      {"abrir_app", nullptr, preparar_abrir_app},
      {"biblioteca", nullptr, preparar_biblioteca},
      {"ver_pedido", nullptr, preparar_ver_pedido},
      {"instalados", nullptr, preparar_instalados},
      {"abrir_link", abrir_link, {}},
      {"criar_conta", nullptr, preparar_criar_conta},
      {"assinaturas", nullptr, preparar_assinaturas},
      {"desinstalar", nullptr, preparar_desinstalar},
      {"pagar_pedido", nullptr, preparar_pagar_pedido},
      {"configuracoes", nullptr, preparar_configuracoes},
      {"mostrar_arquivos", nullptr, preparar_mostrar_arquivos},
      {"cancelar_assinatura", nullptr, preparar_cancelar_assinatura},
  }};
  return tabela;
}

bool despachar_comando(casca::Chamada& chamada) {
  return despachar_com(comandos_da_aplicacao(), chamada);
}

}  // namespace app
