// The user's credential store: one secret per item, an item named by a service
// and an account. Three operations (read, write creating or replacing, delete),
// as one small record of functions, so that tests put a double in its place and
// another platform brings its own store.
//
// The functions may be called from any thread and never prompt the user: a store
// that is absent, locked or refuses is a failure, and the caller decides what a
// failure means. A failure's text names what went wrong for a person debugging;
// it never carries the secret.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tornavex/resultado.hpp"

namespace plataforma {

struct ItemDoChaveiro {
  std::string servico;
  std::string conta;
};

struct Chaveiro {
  // The item's secret; none when the store holds no such item.
  std::function<tornavex::Resultado<std::optional<std::string>, std::string>(
      const ItemDoChaveiro& item)>
      ler;
  // Sets the item's secret, creating the item when missing.
  std::function<tornavex::Resultado<void, std::string>(const ItemDoChaveiro& item,
                                                       std::string_view segredo)>
      gravar;
  // Deletes the item; a missing item is a failure like any other.
  std::function<tornavex::Resultado<void, std::string>(const ItemDoChaveiro& item)> apagar;
};

// The store of this system: the Secret Service over D-Bus (the desktop's
// keyring), items in its default collection.
[[nodiscard]] Chaveiro chaveiro_do_sistema();

}  // namespace plataforma
