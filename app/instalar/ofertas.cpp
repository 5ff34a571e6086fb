/*
 * Reads library items and store offers from JSON, verifies each offer against the build's package
 * key and keeps verified offers per product in the shared state. verificar_pacote checks the
 * signature over product, version, platform and manifest digest before it parses the manifest;
 * lembrar_pacote stores or clears a product's entry under the map's lock. instalados_bloqueante
 * runs both for each item and reports each product's installed state keyed by its id.
 */
#include "instalar/ofertas.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <utility>

#include "casca/casca.hpp"
#include "instalacao/estado_instalado.hpp"
#include "loja/comum.hpp"
#include "pacote/assinatura.hpp"
#include "pacote/leitor.hpp"
#include "pacote/manifesto.hpp"
#include "tornavex/configuracao.hpp"

// All three members of an offer are required; a missing one fails the read.
template <>
struct pacote::leitor::Descricao<app::PacoteDaBiblioteca> {
  static constexpr std::string_view nome = "PacoteDaBiblioteca";
  static constexpr auto membros =
      std::tuple{obrigatorio("versao", &app::PacoteDaBiblioteca::versao),
                 obrigatorio("manifesto", &app::PacoteDaBiblioteca::manifesto),
                 obrigatorio("assinatura", &app::PacoteDaBiblioteca::assinatura)};
};

// An item needs its product id; its offer may be absent.
template <>
struct pacote::leitor::Descricao<app::ItemDaBiblioteca> {
  static constexpr std::string_view nome = "ItemDaBiblioteca";
  static constexpr auto membros =
      std::tuple{obrigatorio("produto", &app::ItemDaBiblioteca::produto),
                 opcional("pacote", &app::ItemDaBiblioteca::pacote)};
};

namespace app {

namespace {

// The build's package key, decoded on every use; the same text the installer
// child checks packages with.
std::array<std::uint8_t, 32> chave_dos_pacotes() {
  const std::string_view texto = tornavex::configuracao::chave_dos_pacotes;
  std::array<std::uint8_t, 32> chave{};
  std::size_t tamanho = 0;
  const char* fim = nullptr;
  // The text must fill exactly 32 bytes and be consumed whole; with no ignore characters any stray
  // character, whitespace included, stops the conversion early and leads to casca::erro_fatal.
  if (sodium_hex2bin(chave.data(), chave.size(), texto.data(), texto.size(), nullptr, &tamanho,
                     &fim) != 0 ||
      tamanho != chave.size() || fim != texto.data() + texto.size()) {
    casca::erro_fatal("chave de admin válida");
  }
  return chave;
}

}  // namespace

tornavex::Resultado<pacote::Locais, std::string> resolver_locais() {
  auto locais = pacote::locais_de_instalacao();
  // Only the package error's message is kept, to fit the string errors of the command bodies.
  if (!locais) return tornavex::falha(std::move(locais.erro().mensagem));
  return std::move(locais).valor();
}

tornavex::Resultado<std::optional<PacoteDaBiblioteca>, std::string> ler_pacote_da_biblioteca(
    const nlohmann::json& valor) {
  return pacote::leitor::ler<std::optional<PacoteDaBiblioteca>>(valor);
}

tornavex::Resultado<std::vector<ItemDaBiblioteca>, std::string> ler_itens(
    const nlohmann::json& valor) {
  return pacote::leitor::ler<std::vector<ItemDaBiblioteca>>(valor);
}

std::optional<PacoteVerificado> verificar_pacote(std::string_view produto,
                                                 const PacoteDaBiblioteca& pacote) {
  // The signature covers the manifest's hex SHA-256 digest together with product, version and
  // platform, so an offer signed for another product, version or platform fails here.
  const std::string resumo = pacote::sha256_hex(pacote.manifesto);
  if (!pacote::conferir_assinatura(chave_dos_pacotes(), produto, pacote.versao, kPlataforma, resumo,
                                   pacote.assinatura)) {
    return std::nullopt;
  }
  // Only signed text gets this far.
  auto lido = pacote::ler_manifesto(pacote.manifesto, produto, pacote.versao, kPlataforma);
  // A manifest that cannot be read counts the same as a bad signature: no verified offer.
  if (!lido) return std::nullopt;
  return PacoteVerificado{pacote.versao, pacote.manifesto, pacote.assinatura,
                          std::move(lido).valor()};
}

std::optional<PacoteVerificado> buscar_pacote_verificado(Estado& estado,
                                                         const std::string& produto) {
  // The copy is made under the map's lock, so the caller holds a snapshot that later changes do
  // not touch.
  return estado.pacotes_verificados.com([&](auto& mapa) -> std::optional<PacoteVerificado> {
    auto it = mapa.find(produto);
    if (it == mapa.end()) return std::nullopt;
    return it->second;
  });
}

void lembrar_pacote(Estado& estado, const std::string& produto,
                    std::optional<PacoteVerificado> pacote) {
  // A product's previous offer is destroyed after the lock is released.
  std::optional<PacoteVerificado> anterior;
  // An absent offer erases the product's entry, so a product whose offer no longer verifies does
  // not keep an older verified one.
  estado.pacotes_verificados.com([&](auto& mapa) {
    auto it = mapa.find(produto);
    if (pacote) {
      if (it == mapa.end()) {
        mapa.emplace(produto, std::move(*pacote));
      } else {
        // exchange moves the old value out to `anterior` instead of letting assignment destroy it
        // under the lock.
        anterior = std::exchange(it->second, std::move(*pacote));
      }
    } else if (it != mapa.end()) {
      anterior = std::move(it->second);
      mapa.erase(it);
    }
  });
}

tornavex::Resultado<nlohmann::json, std::string> instalados_bloqueante(
    Estado& estado, std::vector<ItemDaBiblioteca> itens) {
  auto locais = resolver_locais();
  if (!locais) return tornavex::falha(std::move(locais).erro());
  nlohmann::json resultado = nlohmann::json::object();
  for (ItemDaBiblioteca& item : itens) {
    // One invalid id fails the whole call; entries already remembered for earlier items stay.
    if (!produto_valido(item.produto)) return tornavex::falha(std::string("código inválido"));
    std::optional<PacoteVerificado> verificado;
    if (item.pacote) verificado = verificar_pacote(item.produto, *item.pacote);
    // The report needs the manifest after the map has its own copy.
    std::optional<pacote::Manifesto> manifesto;
    if (verificado) manifesto = verificado->manifesto_lido;
    // Called even when verification fails, so an item without a valid offer clears its remembered
    // one.
    lembrar_pacote(estado, item.produto, std::move(verificado));
    // A product listed twice is reported once, the later item's state replacing the earlier.
    resultado[item.produto] =
        estado_instalado(*locais, item.produto, manifesto ? &*manifesto : nullptr);
  }
  return resultado;
}

}  // namespace app
