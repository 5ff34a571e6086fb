// The system opener over GIO: the default handler of the URI's scheme, which is
// the desktop's browser for https and its file manager for a folder.
#include <gio/gio.h>

#include <string>

#include "plataforma/abridor.hpp"

namespace plataforma {

namespace {

tornavex::Resultado<void, std::string> lancar(const char* uri) {
  GError* erro = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &erro)) {
    std::string mensagem = erro != nullptr ? erro->message : "cannot open";
    g_clear_error(&erro);
    return tornavex::falha(std::move(mensagem));
  }
  return {};
}

}  // namespace

Abridor abridor_do_sistema() {
  Abridor a;
  a.abrir_url = [](std::string_view url) { return lancar(std::string(url).c_str()); };
  a.mostrar_pasta = [](std::string_view caminho) -> tornavex::Resultado<void, std::string> {
    GFile* pasta = g_file_new_for_path(std::string(caminho).c_str());
    char* uri = g_file_get_uri(pasta);
    auto r = lancar(uri);
    g_free(uri);
    g_object_unref(pasta);
    return r;
  };
  a.abrir_app = lancar_bundle;
  return a;
}

}  // namespace plataforma
