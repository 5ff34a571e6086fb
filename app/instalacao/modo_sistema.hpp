// The installer child: one install or one removal under the install folders,
// reported by exit code and, after a failure of the operation itself, by the
// last-error file "ultimo-erro.txt" in the records folder.
//
// The product lock file keeps other processes out.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "instalacao/pedido.hpp"
#include "pacote/erro.hpp"
#include "pacote/locais.hpp"
#include "tornavex/resultado.hpp"

namespace app {

// The child's exit codes; the application turns each into a sentence.
enum class CodigoDeSaida : int {
  sucesso = 0,
  pedido_invalido = 10,         // bad call or request, or an unknown operation word
  pacote_nao_provado = 11,      // the package's signature or content is not acceptable
  recusado = 13,                // refused by the package library
  aplicativo_em_execucao = 14,  // the product's application is running
  nao_instalado = 15,           // removal of a product this system did not install
  sistema = 16,                 // no install folders, or a system call failed
};

// A failed operation: the exit code and the message for the last-error file.
struct FalhaDoFilho {
  CodigoDeSaida codigo = CodigoDeSaida::sucesso;
  std::string mensagem;

  friend bool operator==(const FalhaDoFilho&, const FalhaDoFilho&) = default;
};

using ResultadoDoFilho = tornavex::Resultado<void, FalhaDoFilho>;

// Sets the installer child's process up for large installs, before any thread
// starts:
// - TZ names the system's time zone file when it is unset. The ZIP reader
//   converts every entry's time through the C library, which with TZ unset
//   looks at the zone file again on each conversion: two thousand file status
//   calls for each archive opened. The zone stays the same.
// - The soft limit of open descriptors is raised toward the hard one: staged
//   files keep their descriptors until they are flushed, in rounds sized from
//   that limit.
void preparar_processo_do_instalador();

// `argumentos` are the command-line arguments after the system switch: the
// operation word and the request file. Returns the process exit code.
[[nodiscard]] int modo_sistema(const std::vector<std::string>& argumentos);

// Runs the request: refuses while the product's application runs, then
// "instalar" or "desinstalar"; any other word fails with 10.
[[nodiscard]] ResultadoDoFilho executar_pedido(const Pedido& pedido, std::string_view operacao,
                                               const pacote::Locais& locais);

// The removal: every recorded folder moved aside, the record removed, then the
// moved folders deleted, under the product lock; until the record is gone a
// failure puts the folders back.
[[nodiscard]] ResultadoDoFilho remover_produto(std::string_view produto,
                                               const pacote::Locais& locais);

// The exit code of a package-library failure; the message is kept as it is.
[[nodiscard]] FalhaDoFilho codigo_de_saida(const pacote::ErroDoPacote& erro);

// Replaces "ultimo-erro.txt" in `instalados` with the first 2,000 characters of
// `mensagem`, through a new temporary file and one rename. Never fails: any
// problem leaves the previous file as it was.
void gravar_ultimo_erro(const std::filesystem::path& instalados, std::string_view mensagem);

}  // namespace app
