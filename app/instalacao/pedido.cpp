#include "instalacao/pedido.hpp"

#include "pacote/escritor.hpp"
#include "pacote/leitor.hpp"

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

tornavex::Resultado<std::string, std::string> serializar_pedido(const Pedido& pedido) {
  // The writer fails only on text that is not UTF-8, and only the path members
  // can carry such bytes in practice, hence the message.
  auto texto = pacote::leitor::escrever(pedido);
  if (!texto) return tornavex::falha(std::string("path contains invalid UTF-8 characters"));
  return texto;
}

tornavex::Resultado<Pedido, std::string> ler_pedido(std::string_view texto) {
  return pacote::leitor::ler<Pedido>(texto);
}

}  // namespace app
