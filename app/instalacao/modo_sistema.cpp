#include "instalacao/modo_sistema.hpp"

#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "instalacao/em_execucao.hpp"
#include "instalacao/estado_instalado.hpp"
#include "instalacao/lancamento.hpp"
#include "pacote/assinatura.hpp"
#include "pacote/manifesto.hpp"
#include "pacote/transacao.hpp"
#include "plataforma/arquivos.hpp"
#include "tornavex/configuracao.hpp"
#include "tornavex/hex.hpp"
#include "tornavex/utf8.hpp"

namespace app {

namespace {

// The request file and the manifest text are held whole in memory.
constexpr std::uint64_t kTamanhoMaximo = 2097152;
// The last-error file keeps this many characters of a message.
constexpr std::size_t kCaracteresDoUltimoErro = 2000;
constexpr const char* kUltimoErro = "ultimo-erro.txt";
// Open descriptors the child asks for: staging flushes up to a quarter of them
// at once.
constexpr rlim_t kDescritoresDesejados = 16384;
constexpr const char* kSemAssinatura = "o pacote não tem a assinatura da Tornavex";

// The request file's text, or nothing when it is not a regular file of at most
// 2 MiB (links followed) or is not UTF-8.
std::optional<std::string> ler_arquivo_do_pedido(const std::string& caminho) {
  struct stat st {};
  if (stat(caminho.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kTamanhoMaximo) {
    return std::nullopt;
  }
  auto aberto = plataforma::abrir_para_ler(caminho);
  if (!aberto.ok()) return std::nullopt;
  // The file may have grown since its status was taken.
  auto texto = plataforma::ler_ate_o_fim(aberto->fd(), kTamanhoMaximo);
  if (!texto.ok() || !*texto || !tornavex::utf8_valido(**texto)) return std::nullopt;
  return std::move(**texto);
}

// The built-in package key; a malformed one is a build fault, not a run-time one.
std::array<std::uint8_t, 32> chave_dos_pacotes() {
  std::string_view texto = tornavex::configuracao::chave_dos_pacotes;
  const auto espaco = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!texto.empty() && espaco(texto.front())) texto.remove_prefix(1);
  while (!texto.empty() && espaco(texto.back())) texto.remove_suffix(1);
  std::array<std::uint8_t, 32> chave{};
  std::size_t tamanho = 0;
  const char* fim = nullptr;
  if (texto.size() != 64 ||
      sodium_hex2bin(chave.data(), chave.size(), texto.data(), texto.size(), nullptr, &tamanho,
                     &fim) != 0 ||
      tamanho != chave.size() || fim != texto.data() + texto.size()) {
    std::fprintf(stderr, "%s:%d: chave de admin válida\n", __FILE__, __LINE__);
    std::exit(101);
  }
  return chave;
}

ResultadoDoFilho instalar(const Pedido& pedido, const pacote::Locais& locais) {
  // A broken key ends the process before any request is judged.
  const auto chave = chave_dos_pacotes();
  if (pedido.manifesto.size() > kTamanhoMaximo) {
    return tornavex::falha(FalhaDoFilho{CodigoDeSaida::pacote_nao_provado, kSemAssinatura});
  }
  if (!pacote::conferir_assinatura(chave, pedido.produto, pedido.versao, "macos-arm64",
                                   pacote::sha256_hex(pedido.manifesto), pedido.assinatura)) {
    return tornavex::falha(FalhaDoFilho{CodigoDeSaida::pacote_nao_provado, kSemAssinatura});
  }
  auto manifesto =
      pacote::ler_manifesto(pedido.manifesto, pedido.produto, pedido.versao, "macos-arm64");
  if (!manifesto.ok())
    return tornavex::falha(
        FalhaDoFilho{CodigoDeSaida::pacote_nao_provado, manifesto.erro().mensagem});
  const auto registro = pacote::instalar_pacote(*manifesto, pedido.partes, locais);
  if (!registro.ok()) return tornavex::falha(codigo_de_saida(registro.erro()));
  return {};
}

// The first `n` characters (scalar values) of UTF-8 text.
std::string_view primeiros_caracteres(std::string_view texto, std::size_t n) {
  std::size_t contados = 0;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if ((static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80) {
      if (contados == n) return texto.substr(0, i);
      ++contados;
    }
  }
  return texto;
}

}  // namespace

FalhaDoFilho codigo_de_saida(const pacote::ErroDoPacote& erro) {
  switch (erro.tipo) {
    case pacote::TipoDeErro::inaceitavel:
      return {CodigoDeSaida::pacote_nao_provado, erro.mensagem};
    case pacote::TipoDeErro::recusa:
      return {CodigoDeSaida::recusado, erro.mensagem};
    case pacote::TipoDeErro::externo:
      return {CodigoDeSaida::aplicativo_em_execucao, erro.mensagem};
    case pacote::TipoDeErro::sistema:
      break;
  }
  return {CodigoDeSaida::sistema, erro.mensagem};
}

ResultadoDoFilho executar_pedido(const Pedido& pedido, std::string_view operacao,
                                 const pacote::Locais& locais) {
  // Before anything else, for every word: a bundle in use is never replaced or removed.
  if (const auto bundle = app_instalado(locais, pedido.produto);
      bundle && app_em_execucao(*bundle)) {
    return tornavex::falha(
        FalhaDoFilho{CodigoDeSaida::aplicativo_em_execucao, "aplicativo em execução"});
  }
  if (operacao == "instalar") return instalar(pedido, locais);
  if (operacao == "desinstalar") return remover_produto(pedido.produto, locais);
  return tornavex::falha(FalhaDoFilho{CodigoDeSaida::pedido_invalido, "operação desconhecida"});
}

void gravar_ultimo_erro(const std::filesystem::path& instalados, std::string_view mensagem) {
  if (!pastas_reais(instalados)) return;
  std::error_code erro;
  std::filesystem::create_directories(instalados, erro);
  if (erro || !pastas_reais(instalados)) return;

  std::array<unsigned char, 8> aleatorio{};
  if (getentropy(aleatorio.data(), aleatorio.size()) != 0) return;
  const std::string nome =
      "erro-" + tornavex::hex_dos_bytes(aleatorio.data(), aleatorio.size()) + ".tmp";
  const std::string provisorio = (instalados / nome).native();

  auto arquivo = plataforma::criar_exclusivo(provisorio);
  if (!arquivo.ok()) return;
  const std::string_view corte = primeiros_caracteres(mensagem, kCaracteresDoUltimoErro);
  const auto escrito = plataforma::escrever_tudo(arquivo->fd(), corte.data(), corte.size());
  arquivo->fechar();
  if (!escrito.ok()) {
    (void)plataforma::remover_arquivo(provisorio);
    return;
  }
  (void)plataforma::renomear(provisorio, (instalados / kUltimoErro).native());
  // After a successful rename there is nothing left to remove.
  (void)plataforma::remover_arquivo(provisorio);
}

void preparar_processo_do_instalador() {
  if (std::getenv("TZ") == nullptr) (void)setenv("TZ", ":/etc/localtime", 0);
  rlimit limite{};
  if (getrlimit(RLIMIT_NOFILE, &limite) == 0 && limite.rlim_cur < kDescritoresDesejados) {
    limite.rlim_cur = std::min<rlim_t>(limite.rlim_max, kDescritoresDesejados);
    (void)setrlimit(RLIMIT_NOFILE, &limite);
  }
}

int modo_sistema(const std::vector<std::string>& argumentos) {
  preparar_processo_do_instalador();
  constexpr auto pedido_invalido = static_cast<int>(CodigoDeSaida::pedido_invalido);
  if (argumentos.size() != 2) return pedido_invalido;
  const std::string& operacao = argumentos[0];
  const auto texto = ler_arquivo_do_pedido(argumentos[1]);
  if (!texto) return pedido_invalido;
  const auto pedido = ler_pedido(*texto);
  if (!pedido.ok() || !produto_valido(pedido->produto)) return pedido_invalido;

  const auto locais = pacote::locais_de_instalacao();
  // Without install folders there is no records folder to write to either.
  if (!locais.ok()) return static_cast<int>(CodigoDeSaida::sistema);

  const std::filesystem::path instalados = locais->instalados;
  const auto resultado = executar_pedido(*pedido, operacao, *locais);
  if (resultado.ok()) {
    if (pastas_reais(instalados))
      (void)plataforma::remover_arquivo((instalados / kUltimoErro).native());
    return static_cast<int>(CodigoDeSaida::sucesso);
  }
  gravar_ultimo_erro(instalados, resultado.erro().mensagem);
  return static_cast<int>(resultado.erro().codigo);
}

}  // namespace app
