'use strict';
// Servidor estático local dos testes da página.
//
// Uso:
//   const { iniciarServidor, POLITICA } = require('./apoio/servidor');
//   const servidor = await iniciarServidor();            // serve app/ui/
//   const outro = await iniciarServidor({ raiz: pasta }); // serve outra pasta
//   servidor.url('index.html') -> 'http://127.0.0.1:<porta>/index.html'
//   await servidor.fechar();
//
// Escuta só em 127.0.0.1, numa porta livre escolhida pelo sistema. Responde
// GET e HEAD com o tipo de conteúdo da extensão; a página HTML vai com a
// política de conteúdo do aplicativo no cabeçalho, a mesma que a janela impõe,
// para que um estilo em linha, um script em linha ou um endereço de fora
// falhem aqui como falhariam no Hub. Caminho desconhecido, fora da raiz ou de
// extensão desconhecida responde 404.

const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const RAIZ_DO_PROJETO = path.resolve(__dirname, '..', '..', '..');
const PAGINA = path.join(RAIZ_DO_PROJETO, 'app', 'ui');

const POLITICA =
  "default-src 'self'; img-src 'self' data: imagem: http://imagem.localhost; style-src 'self'; " +
  "font-src 'self'; script-src 'self'; connect-src ipc: http://ipc.localhost";

const TIPOS = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

function arquivoPedido(raiz, urlPedida) {
  let caminho;
  try {
    caminho = decodeURIComponent(new URL(urlPedida, 'http://x').pathname);
  } catch {
    return null;
  }
  if (caminho === '/') caminho = '/index.html';
  const completo = path.resolve(raiz, '.' + caminho);
  if (completo !== raiz && !completo.startsWith(raiz + path.sep)) return null;
  return completo;
}

function iniciarServidor({ raiz = PAGINA } = {}) {
  const base = path.resolve(raiz);
  const servidor = http.createServer((pedido, resposta) => {
    const arquivo = arquivoPedido(base, pedido.url);
    const tipo = arquivo && TIPOS[path.extname(arquivo).toLowerCase()];
    if (pedido.method !== 'GET' && pedido.method !== 'HEAD') {
      resposta.writeHead(405, { allow: 'GET, HEAD' });
      resposta.end();
      return;
    }
    fs.readFile(arquivo || '', (erro, corpo) => {
      if (!tipo || erro) {
        resposta.writeHead(404, { 'content-type': 'text/plain; charset=utf-8' });
        resposta.end('não encontrado');
        return;
      }
      const cabecalhos = {
        'content-type': tipo,
        'content-length': corpo.length,
        'cache-control': 'no-store',
      };
      if (tipo.startsWith('text/html')) cabecalhos['content-security-policy'] = POLITICA;
      resposta.writeHead(200, cabecalhos);
      resposta.end(pedido.method === 'HEAD' ? undefined : corpo);
    });
  });
  return new Promise((pronto, falha) => {
    servidor.once('error', falha);
    servidor.listen(0, '127.0.0.1', () => {
      const { port } = servidor.address();
      const origem = `http://127.0.0.1:${port}`;
      pronto({
        origem,
        porta: port,
        raiz: base,
        url: (caminho = 'index.html') => `${origem}/${caminho.replace(/^\//, '')}`,
        fechar: () =>
          new Promise((feito) => {
            servidor.closeAllConnections?.();
            servidor.close(() => feito());
          }),
      });
    });
  });
}

module.exports = { iniciarServidor, POLITICA, PAGINA, RAIZ_DO_PROJETO, TIPOS };
