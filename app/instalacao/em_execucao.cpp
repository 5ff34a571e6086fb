#include "instalacao/em_execucao.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "pacote/locais.hpp"
#include "plataforma/processos.hpp"

namespace app {

namespace {

// A count outside 1..65,000 is not a process list anyone should trust.
constexpr int kMaximoDeProcessos = 65000;
// Room for processes started between the count and the listing.
constexpr int kFolga = 256;
constexpr std::uint32_t kTamanhoDoCaminho = 4096;

}  // namespace

ListaDeProcessos lista_do_sistema() {
  return {[](std::int32_t* ids, int tamanho) { return plataforma::proc_listallpids(ids, tamanho); },
          [](int id, char* caminho, std::uint32_t tamanho) {
            return plataforma::proc_pidpath(id, caminho, tamanho);
          }};
}

bool app_em_execucao(const std::filesystem::path& bundle) {
  return app_em_execucao(bundle, lista_do_sistema());
}

bool app_em_execucao(const std::filesystem::path& bundle, const ListaDeProcessos& processos) {
  std::error_code erro;
  const std::filesystem::path canonico = std::filesystem::canonical(bundle, erro);
  if (erro) return true;
  const std::string vigiada = (canonico / "Contents" / "MacOS").native();

  const int n = processos.listar(nullptr, 0);
  if (n < 1 || n > kMaximoDeProcessos) return true;

  const int capacidade = n + kFolga;
  std::vector<std::int32_t> ids(static_cast<std::size_t>(capacidade), 0);
  const int c = processos.listar(ids.data(), capacidade * 4);
  // A full buffer may have left processes out.
  if (c < 1 || c > capacidade - 1) return true;

  std::vector<char> caminho(kTamanhoDoCaminho);
  for (int i = 0; i < c; ++i) {
    const std::int32_t id = ids[static_cast<std::size_t>(i)];
    if (id <= 0) continue;
    std::fill(caminho.begin(), caminho.end(), '\0');
    if (processos.caminho(id, caminho.data(), kTamanhoDoCaminho) < 1) continue;
    std::string_view executavel(caminho.data(), caminho.size());
    executavel = executavel.substr(0, executavel.find('\0'));
    // The folder itself counts; a sibling whose name merely begins the same does not.
    if (pacote::caminhos_iguais(executavel, vigiada) ||
        pacote::resto_dentro_da_pasta(executavel, vigiada)) {
      return true;
    }
  }
  return false;
}

}  // namespace app
