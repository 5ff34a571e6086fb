// `instalar`: asks the store for the package it offers now, verifies the offer,
// downloads every part into a download folder of the cache with a size and digest
// check as the bytes arrive, tells the page how far it has come ("download"
// events), and runs the installer child on the parts.
//
// The body blocks its pool thread for the whole download and for the child's run;
// the events are sent from that thread. The download folder is removed on every
// road once it exists, and the closing event always comes after the removal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "instalar/ambiente.hpp"
#include "pacote/locais.hpp"
#include "pacote_verificado.hpp"
#include "tornavex/resultado.hpp"

namespace app {

inline constexpr std::string_view kSemAssinatura =
    "este pacote não tem a assinatura da Tornavex e não foi instalado; fale com a gente";
inline constexpr std::string_view kConexaoCaiu = "a conexão caiu durante o download";
inline constexpr std::string_view kParteMaior =
    "um arquivo baixado é maior que o original; tente de novo";
inline constexpr std::string_view kParteNaoConfere =
    "um arquivo baixado não confere com o original; tente de novo";

// The largest piece of a part handled at once.
inline constexpr std::size_t kPedacoDaParte = 65536;
// A progress event goes out once more than this many bytes arrived since the last.
inline constexpr std::uint64_t kIntervaloDoProgresso = 524288;
// The time a part request may take in all, in seconds.
inline constexpr long kTempoDaParte = 3600;

// The byte counts over all parts of one download and when to tell the page.
struct Progresso {
  std::uint64_t total = 0;
  std::uint64_t feitos = 0;
  std::uint64_t ultimo = 0;  // `feitos` at the last progress event

  // Counts `n` more bytes; true when a progress event is due now (and then
  // counts it as sent).
  [[nodiscard]] bool avancar(std::uint64_t n);
};

// The "download" payloads: progress, handed over to the installer, closing.
[[nodiscard]] nlohmann::json evento_baixando(std::string_view produto, const Progresso& p);
[[nodiscard]] nlohmann::json evento_instalando(std::string_view produto, std::uint64_t total);
[[nodiscard]] nlohmann::json evento_pronto(std::string_view produto);

// The member `nome` of `valor` when it is a string; empty text otherwise.
[[nodiscard]] std::string texto_do_campo(const nlohmann::json& valor, std::string_view nome);

// Exactly 32 ASCII hexadecimal digits, either case.
[[nodiscard]] bool download_valido(std::string_view download);

// Downloads and checks every part of `oferta` into `pasta`, writes "pedido.json"
// beside them and runs the installer child on it. Nothing or one message.
[[nodiscard]] tornavex::Resultado<void, std::string> baixar_partes(
    const Ambiente& ambiente, const PacoteVerificado& oferta, const std::string& produto,
    const std::string& download, const std::filesystem::path& pasta, const pacote::Locais& locais);

// The body of `instalar`: the product's installed state after the install, or
// one message.
[[nodiscard]] tornavex::Resultado<nlohmann::json, std::string> instalar_bloqueante(
    const Ambiente& ambiente, const std::string& produto);

}  // namespace app
