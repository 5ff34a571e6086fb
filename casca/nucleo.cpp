// The shell's core: replies, fatal errors, managed state and the pools.
#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "casca/casca.hpp"
#include "interno.hpp"
#include "tornavex/hex.hpp"

namespace casca {

// Prints "file:line: message" to stderr. If em_tarefa() is true it throws TarefaInterrompida, so
// the exception unwinds the current call stack instead of ending the process. Otherwise it exits
// with status 101. Either way it never returns normally, and callers such as estado_ rely on that.
void erro_fatal(const std::string& mensagem, std::source_location onde) {
  std::fprintf(stderr, "%s:%u: %s\n", onde.file_name(), static_cast<unsigned>(onde.line()),
               mensagem.c_str());
  if (em_tarefa()) throw TarefaInterrompida(mensagem);
  std::exit(101);
}

// For example, motivo "timeout" gives "task failed: timeout".
std::string texto_de_tarefa_falha(std::string_view motivo) {
  return "task failed: " + std::string(motivo);
}

// Held through a shared_ptr: the delivery callback plus one flag, so all holders of the same state
// deliver at most one reply between them.
struct Resposta::Estado {
  Entrega entrega;
  std::atomic<bool> respondida{false};

  void responder(bool sucesso, std::string texto) {
    // exchange checks and sets in one atomic step. If sucesso and falha race, only the first
    // caller to swap false to true runs entrega, and every later answer is dropped silently.
    if (respondida.exchange(true)) return;
    entrega(sucesso, std::move(texto));
  }
  // Runs when the last owner lets go. If nothing was answered and a callback exists, the waiting
  // side still gets exactly one reply, a failure.
  ~Estado() {
    if (!respondida.load() && entrega) {
      entrega(false, "the command ended without a reply");
    }
  }
};

Resposta::Resposta(Entrega entrega) : estado_(std::make_shared<Estado>()) {
  estado_->entrega = std::move(entrega);
}

void Resposta::sucesso(std::string json) {
  // A null estado_ makes the call a no-op; the same holds for falha.
  if (estado_) estado_->responder(true, std::move(json));
}

void Resposta::falha(std::string mensagem) {
  if (estado_) estado_->responder(false, std::move(mensagem));
}

Aplicacao::Aplicacao() : interno_(std::make_unique<Interno>()) {}
Aplicacao::~Aplicacao() = default;

std::unique_ptr<Aplicacao> Aplicacao::criar() {
  // 32 bytes is within getentropy's 256-byte limit per call. A nonzero return means no key can be
  // made, so the failure is fatal instead of yielding a weak key.
  unsigned char bytes[32];
  if (getentropy(bytes, sizeof bytes) != 0) {
    erro_fatal("the system's entropy source failed");
  }
  std::string chave = tornavex::hex_dos_bytes(bytes, sizeof bytes);
  std::unique_ptr<Aplicacao> app(new Aplicacao());
  app->interno_->chave = std::move(chave);
  return app;
}

void Aplicacao::registrar_abridor(plataforma::Abridor abridor) {
  interno_->abridor = std::move(abridor);
}

const plataforma::Abridor& Aplicacao::abridor() const { return interno_->abridor; }

namespace {
// The type's name as written in the source, for the fatal error's message.
std::string nome_do_tipo(const char* mangled) {
  int estado = 0;
  // __cxa_demangle mallocs its result and sets estado to 0 on success. On any other status the
  // mangled text is used as is. free(nullptr) does nothing.
  char* nome = abi::__cxa_demangle(mangled, nullptr, nullptr, &estado);
  std::string r = estado == 0 && nome != nullptr ? nome : mangled;
  std::free(nome);
  return r;
}
}  // namespace

void Aplicacao::gerenciar_(std::type_index tipo, const char* nome, std::shared_ptr<void> registro) {
  std::lock_guard trava(interno_->trava_do_registro);
  // emplace never overwrites, so registering a second value for the same type is fatal instead of
  // silently replacing the first.
  if (!interno_->registro.emplace(tipo, std::move(registro)).second) {
    erro_fatal("state of type " + nome_do_tipo(nome) + " is already managed");
  }
}

std::shared_ptr<void> Aplicacao::estado_(std::type_index tipo, const char* nome) const {
  {
    // The inner scope releases the registry lock before the fatal path demangles the name and
    // builds its message.
    std::lock_guard trava(interno_->trava_do_registro);
    auto it = interno_->registro.find(tipo);
    if (it != interno_->registro.end()) return it->second;
  }
  erro_fatal("state of type " + nome_do_tipo(nome) + " is not managed");
}

void Aplicacao::registrar_esquema(std::string nome, ManipuladorDeEsquema manipulador) {
  // Schemes are appended in call order, and duplicate names are kept.
  interno_->esquemas.emplace_back(std::move(nome), std::move(manipulador));
}

void Aplicacao::tratar_comandos(ManipuladorDeComandos manipulador) {
  interno_->comandos = std::move(manipulador);
}

std::filesystem::path Aplicacao::pasta_de_cache() const { return interno_->cache; }

namespace {
// Bodies block on the network and on child processes for a long time; the bound
// only keeps a runaway page from exhausting the process.
constexpr std::size_t kMaximoBloqueantes = 512;
constexpr std::chrono::seconds kOciosoBloqueante{10};
}  // namespace

static void criar_grupos(Aplicacao::Interno& i) {
  // call_once builds both pools on the first submission of either kind; concurrent first callers
  // wait for it. hardware_concurrency may return 0, so the floor is 2: 8 reported cores give 8
  // workers, 0 gives 2.
  std::call_once(i.grupos_criados, [&] {
    std::size_t nucleos = std::max(2u, std::thread::hardware_concurrency());
    i.trabalhadores = std::make_unique<Grupo>(nucleos, std::nullopt);
    i.bloqueantes = std::make_unique<Grupo>(kMaximoBloqueantes, kOciosoBloqueante);
  });
}

void Aplicacao::assincrono(std::function<void()> tarefa) {
  criar_grupos(*interno_);
  interno_->trabalhadores->enviar(std::move(tarefa));
}

void Aplicacao::bloqueante(std::function<void()> tarefa) {
  criar_grupos(*interno_);
  interno_->bloqueantes->enviar(std::move(tarefa));
}

}  // namespace casca
