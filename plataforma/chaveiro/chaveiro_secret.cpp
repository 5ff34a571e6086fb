// The credential store over the Secret Service (libsecret): an item is the one
// whose "service" and "account" attributes match, in the service's default
// collection.
//
// libsecret's convenience calls unlock a locked collection by prompting the
// user; these calls never ask it to, so a locked store reads as "no item" and
// refuses writes, the same as an absent one.
#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "plataforma/chaveiro.hpp"

namespace plataforma {

namespace {

// Deleter that gives back one GObject reference, so an Objeto<T> releases what a libsecret call
// handed over when it leaves scope.
template <class T>
struct LiberarObjeto {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using Objeto = std::unique_ptr<T, LiberarObjeto<T>>;

struct LiberarTabela {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct LiberarValor {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct LiberarLista {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

// Built once, on first use, and shared by every call; the zero-initialized SecretSchema leaves the
// entries after the two string attributes empty, which ends libsecret's attribute list.
const SecretSchema* esquema() {
  static const SecretSchema s = [] {
    SecretSchema e{};
    e.name = "com.tornavex.hub.Sessao";
    e.flags = SECRET_SCHEMA_NONE;
    e.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    e.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return e;
  }();
  return &s;
}

// Takes ownership of `erro` and frees it; with an error the text reads "search failed: " and the
// service's message, without one it is just `quando`.
std::string texto_do_erro(GError* erro, const char* quando) {
  std::string t = quando;
  if (erro != nullptr) {
    t += ": ";
    t += erro->message;
    g_error_free(erro);
  }
  return t;
}

std::unique_ptr<GHashTable, LiberarTabela> atributos(const ItemDoChaveiro& item) {
  return std::unique_ptr<GHashTable, LiberarTabela>(secret_attributes_build(
      esquema(), "service", item.servico.c_str(), "account", item.conta.c_str(), nullptr));
}

// A connection with a session opened, so that secrets can be transferred; each operation asks for
// it anew and its Objeto releases the reference when done.
tornavex::Resultado<Objeto<SecretService>, std::string> servico() {
  GError* erro = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &erro);
  if (s == nullptr) return tornavex::falha(texto_do_erro(erro, "Secret Service unavailable"));
  return Objeto<SecretService>(s);
}

// Every item of `item`'s name, locked ones included, with the secrets of the
// unlocked ones loaded.
tornavex::Resultado<std::unique_ptr<GList, LiberarLista>, std::string> procurar(
    SecretService* s, const ItemDoChaveiro& item) {
  auto a = atributos(item);
  GError* erro = nullptr;
  // SECRET_SEARCH_ALL returns every match, not just the first, and includes locked ones; without
  // SECRET_SEARCH_UNLOCK no item is unlocked, so no prompt is shown.
  GList* itens = secret_service_search_sync(
      s, esquema(), a.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &erro);
  if (erro != nullptr) {
    g_list_free_full(itens, g_object_unref);
    return tornavex::falha(texto_do_erro(erro, "search failed"));
  }
  return std::unique_ptr<GList, LiberarLista>(itens);
}

// Returns the first unlocked match whose secret was loaded, copied with its length so zero bytes
// inside it survive. Only locked matches is a failure; no match at all is an empty result.
// Example: one locked and one unlocked match yield the unlocked one's secret.
tornavex::Resultado<std::optional<std::string>, std::string> ler(const ItemDoChaveiro& item) {
  auto s = servico();
  if (!s) return tornavex::falha(std::move(s).erro());
  auto itens = procurar(s->get(), item);
  if (!itens) return tornavex::falha(std::move(itens).erro());
  bool trancado = false;
  for (GList* l = itens->get(); l != nullptr; l = l->next) {
    auto* i = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(i)) {
      trancado = true;
      continue;
    }
    std::unique_ptr<SecretValue, LiberarValor> valor(secret_item_get_secret(i));
    // A null value means no secret was loaded for this item; it is skipped but does not count as
    // locked.
    if (!valor) continue;
    gsize n = 0;
    const gchar* bytes = secret_value_get(valor.get(), &n);
    return std::optional<std::string>(std::string(bytes, n));
  }
  if (trancado) return tornavex::falha(std::string("the item is locked"));
  return std::optional<std::string>();
}

// Writes into the default collection only, and a locked collection is refused before any item is
// created. SECRET_ITEM_CREATE_REPLACE replaces an item with the same attributes instead of adding
// a second; the label shown in the keyring is the service name.
tornavex::Resultado<void, std::string> gravar(const ItemDoChaveiro& item,
                                              std::string_view segredo) {
  auto s = servico();
  if (!s) return tornavex::falha(std::move(s).erro());
  GError* erro = nullptr;
  Objeto<SecretCollection> colecao(secret_collection_for_alias_sync(
      s->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &erro));
  if (!colecao) return tornavex::falha(texto_do_erro(erro, "no default collection"));
  if (secret_collection_get_locked(colecao.get())) {
    return tornavex::falha(std::string("the default collection is locked"));
  }
  auto a = atributos(item);
  std::unique_ptr<SecretValue, LiberarValor> valor(
      secret_value_new(segredo.data(), static_cast<gssize>(segredo.size()), "text/plain"));
  const std::string rotulo = item.servico;
  Objeto<SecretItem> criado(secret_item_create_sync(colecao.get(), esquema(), a.get(),
                                                    rotulo.c_str(), valor.get(),
                                                    SECRET_ITEM_CREATE_REPLACE, nullptr, &erro));
  if (!criado) return tornavex::falha(texto_do_erro(erro, "cannot store the item"));
  return {};
}

// Deletes every match in list order and stops at the first locked item or failed delete; matches
// before it are already deleted by then. An empty search is "no such item".
tornavex::Resultado<void, std::string> apagar(const ItemDoChaveiro& item) {
  auto s = servico();
  if (!s) return tornavex::falha(std::move(s).erro());
  auto itens = procurar(s->get(), item);
  if (!itens) return tornavex::falha(std::move(itens).erro());
  if (itens->get() == nullptr) return tornavex::falha(std::string("no such item"));
  for (GList* l = itens->get(); l != nullptr; l = l->next) {
    auto* i = static_cast<SecretItem*>(l->data);
    // A locked item would ask the user to unlock it first.
    if (secret_item_get_locked(i)) return tornavex::falha(std::string("the item is locked"));
    GError* erro = nullptr;
    if (!secret_item_delete_sync(i, nullptr, &erro)) {
      return tornavex::falha(texto_do_erro(erro, "cannot delete the item"));
    }
  }
  return {};
}

}  // namespace

Chaveiro chaveiro_do_sistema() { return Chaveiro{ler, gravar, apagar}; }

}  // namespace plataforma
