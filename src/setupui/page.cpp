#include "setupui/page.h"

namespace setupui {

std::string_view SetupPage() {
  return "<!doctype html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\">\n"
         "<title>Instalação do Quillora Totem</title></head>\n"
         "<body><h1>Instalação do Quillora Totem</h1>\n"
         "<p>O assistente visual ainda não está disponível nesta versão. Use o instalador com o parâmetro -classic.</p>\n"
         "</body></html>\n";
}

}  // namespace setupui
