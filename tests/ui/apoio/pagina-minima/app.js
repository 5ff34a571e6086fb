'use strict';
// Página mínima que usa o dublê como a página do Hub usa a casca.
(async function () {
  const app = document.getElementById('app');
  const hub = window.__HUB__;
  document.getElementById('figura').src = hub.enderecoDoEsquema('imagem', 'capa-orgao-classico');
  window.eventos = [];
  await hub.ouvir('download', (p) => window.eventos.push(p));
  const barra = document.createElement('div');
  barra.id = 'barra';
  barra.style.width = '40%';
  document.body.appendChild(barra);
  try {
    const c = await hub.invocar('configuracoes', null);
    app.textContent = 'pronto: ' + c.whatsapp;
  } catch (e) {
    app.textContent = 'falhou: ' + e;
  }
})();
