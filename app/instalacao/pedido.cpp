#include "instalacao/pedido.hpp"

#include <nlohmann/json.hpp>

#include "pacote/leitor.hpp"

#include "tornavex/utf8.hpp"

template <>
struct pacote::leitor::Descricao<app::Pedido> {
  static constexpr std::string_view nome = "Pedido";
  static constexpr auto membros =
      std::tuple{obrigatorio("produto", &app::Pedido::produto),
                 opcional("versao", &app::Pedido::versao),
                 opcional("manifesto", &app::Pedido::manifesto),
                 opcional("assinatura", &app::Pedido::assinatura),
                 opcional("partes", &app::Pedido::partes),
                 opcional("teste_em", &app::Pedido::teste_em),
                 opcional("chave_admin", &app::Pedido::chave_admin),
                 opcional("chave_publica", &app::Pedido::chave_publica)};
};

namespace app {

namespace {

nlohmann::ordered_json texto_ou_nulo(const std::optional<std::string>& valor) {
  return valor ? nlohmann::ordered_json(*valor) : nlohmann::ordered_json(nullptr);
}

}  // namespace

tornavex::Resultado<std::string, std::string> serializar_pedido(const Pedido& pedido) {
  // The JSON writer refuses text that is not UTF-8; only the path members can
  // carry such bytes in practice, hence the message.
  for (const std::string* membro :
       {&pedido.produto, &pedido.versao, &pedido.manifesto, &pedido.assinatura, &pedido.partes}) {
    if (!tornavex::utf8_valido(*membro)) {
      return tornavex::falha(std::string("path contains invalid UTF-8 characters"));
    }
  }
  for (const auto* membro : {&pedido.teste_em, &pedido.chave_admin, &pedido.chave_publica}) {
    if (*membro && !tornavex::utf8_valido(**membro)) {
      return tornavex::falha(std::string("path contains invalid UTF-8 characters"));
    }
  }
  nlohmann::ordered_json objeto;
  objeto["produto"] = pedido.produto;
  objeto["versao"] = pedido.versao;
  objeto["manifesto"] = pedido.manifesto;
  objeto["assinatura"] = pedido.assinatura;
  objeto["partes"] = pedido.partes;
  objeto["teste_em"] = texto_ou_nulo(pedido.teste_em);
  objeto["chave_admin"] = texto_ou_nulo(pedido.chave_admin);
  objeto["chave_publica"] = texto_ou_nulo(pedido.chave_publica);
  return objeto.dump();
}

tornavex::Resultado<Pedido, std::string> ler_pedido(std::string_view texto) {
  return pacote::leitor::ler<Pedido>(texto);
}

}  // namespace app
