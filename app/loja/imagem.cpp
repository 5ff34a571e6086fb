#include "loja/imagem.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace app {

namespace {

using Cabecalhos = std::vector<std::pair<std::string, std::string>>;

casca::RespostaDeEsquema nao_encontrada() { return casca::RespostaDeEsquema{404, "", "", {}}; }

casca::RespostaDeEsquema imagem(std::string_view tipo, std::string bytes) {
  return casca::RespostaDeEsquema{
      200, std::string(tipo), std::move(bytes),
      Cabecalhos{{"content-type", std::string(tipo)}, {"x-content-type-options", "nosniff"}}};
}

// The whole file, or none when it cannot be read (absent, unreadable, a folder).
std::optional<std::string> ler_inteiro(const std::filesystem::path& caminho) {
  const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// A temporary name no other writer uses: process id, clock and a counter.
std::string nome_temporario(const std::string& id) {
  static std::atomic<unsigned long> contador{0};
  const auto ns = std::chrono::system_clock::now().time_since_epoch().count();
  return "." + id + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(ns) + "-" +
         std::to_string(contador.fetch_add(1));
}

bool escrever_tudo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Puts the picture at `caminho`, best effort: a failure leaves the cache as it
// was and the answer unaffected. The bytes go to a temporary name in the same
// folder (never a valid id, so never served) and are flushed before the rename:
// a concurrent reader sees no file or the whole one, and a crash cannot leave a
// short file under the id's name, which would be served for ever since a
// readable cached file is never fetched again. A crash before the rename leaves
// only the temporary, which nothing reads.
void guardar_no_cache(const std::filesystem::path& caminho, std::string_view bytes) {
  std::error_code erro;
  std::filesystem::create_directories(caminho.parent_path(), erro);
  if (erro) return;
  const std::filesystem::path temporario =
      caminho.parent_path() / nome_temporario(caminho.filename().string());
  const int fd = ::open(temporario.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const bool escrito = escrever_tudo(fd, bytes) && ::fsync(fd) == 0;
  const bool fechado = ::close(fd) == 0;
  if (!escrito || !fechado || ::rename(temporario.c_str(), caminho.c_str()) != 0) {
    ::unlink(temporario.c_str());
  }
}

// The body of "/api/imagens/<id>", through the size cap; none when no answer
// came, the status is 400 or more, the read failed or the body is too long.
std::optional<std::string> buscar(const Estado& estado, std::string_view id) {
  PedidoCurl pedido = novo_pedido(estado.agente);
  if (!pedido) return std::nullopt;
  const std::string url = estado.servidor + "/api/imagens/" + std::string(id);
  curl_easy_setopt(pedido.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(pedido.get(), CURLOPT_HTTPGET, 1L);
  std::string corpo;
  bool grande_demais = false;
  const auto receber = [&](std::string_view pedaco) {
    if (pedaco.size() > kTamanhoMaximoDaImagem - corpo.size()) {
      grande_demais = true;
      return false;
    }
    corpo.append(pedaco);
    return true;
  };
  const auto status = executar(pedido, nullptr, receber);
  // A failed fetch would become the request path's error record, which this
  // scheme drops: every failure is the same empty 404.
  if (!status || grande_demais || status.valor() >= 400) return std::nullopt;
  return corpo;
}

}  // namespace

bool id_de_imagem_valido(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string_view> tipo_da_imagem(std::string_view b) {
  using namespace std::string_view_literals;
  if (b.size() > 8 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n"sv) return "image/png";
  if (b.size() > 3 && b.substr(0, 3) == "\xff\xd8\xff"sv) return "image/jpeg";
  if (b.size() > 12 && b.substr(0, 4) == "RIFF"sv && b.substr(8, 4) == "WEBP"sv)
    return "image/webp";
  return std::nullopt;
}

casca::RespostaDeEsquema servir_imagem(const Estado& estado,
                                       const std::optional<std::filesystem::path>& pasta_de_cache,
                                       std::string_view id) {
  if (!id_de_imagem_valido(id)) return nao_encontrada();
  std::optional<std::filesystem::path> caminho;
  if (pasta_de_cache && !pasta_de_cache->empty()) {
    caminho = *pasta_de_cache / "imagens" / std::string(id);
  }
  if (caminho) {
    if (std::optional<std::string> guardada = ler_inteiro(*caminho)) {
      const auto tipo = tipo_da_imagem(*guardada);
      if (!tipo) return nao_encontrada();
      return imagem(*tipo, std::move(*guardada));
    }
  }
  std::optional<std::string> bytes = buscar(estado, id);
  if (!bytes) return nao_encontrada();
  const auto tipo = tipo_da_imagem(*bytes);
  if (!tipo) return nao_encontrada();
  if (caminho) guardar_no_cache(*caminho, *bytes);
  return imagem(*tipo, std::move(*bytes));
}

casca::RespostaDeEsquema responder_imagem(casca::Aplicacao& aplicacao,
                                          const casca::PedidoDeEsquema& pedido) {
  std::string_view id = pedido.caminho;
  id.remove_prefix(std::min(id.find_first_not_of('/'), id.size()));
  if (!id_de_imagem_valido(id)) return nao_encontrada();
  std::optional<std::filesystem::path> cache;
  std::filesystem::path pasta = aplicacao.pasta_de_cache();
  if (!pasta.empty()) cache = std::move(pasta);
  return servir_imagem(*obter_estado(aplicacao), cache, id);
}

}  // namespace app
