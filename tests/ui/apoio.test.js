'use strict';
// O apoio dos testes da página: servidor com a política de conteúdo, dublê da
// casca, vigia de problemas e capturas. A página mínima de ./apoio/pagina-minima
// faz o papel da página do Hub onde é preciso controlar tudo.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { abrirPagina } = require('./apoio/navegador');
const { iniciarServidor, POLITICA, PAGINA } = require('./apoio/servidor');
const { valor, falha, pendente, atraso, sequencia, adiado } = require('./apoio/hub');
const dados = require('./apoio/dados');

const MINIMA = path.join(__dirname, 'apoio', 'pagina-minima');
const invocar = (s, comando, args) =>
  s.page.evaluate(
    ([c, a]) =>
      window.__HUB__.invocar(c, a).then(
        (v) => ({ ok: v }),
        (e) => ({ erro: e }),
      ),
    [comando, args],
  );

test('o servidor manda a política exata na página e tipos certos nos arquivos', async (t) => {
  const servidor = await iniciarServidor({ raiz: MINIMA });
  t.after(() => servidor.fechar());
  const casos = [
    // caminho, situação, tipo, política
    ['', 200, 'text/html; charset=utf-8', POLITICA],
    ['index.html', 200, 'text/html; charset=utf-8', POLITICA],
    ['app.js', 200, 'text/javascript; charset=utf-8', undefined],
    ['estilo.css', 200, 'text/css; charset=utf-8', undefined],
    ['nada.js', 404, undefined, undefined],
    ['..%2f..%2fapoio.test.js', 404, undefined, undefined],
    ['%2e%2e/%2e%2e/package.json', 404, undefined, undefined],
  ];
  for (const [caminho, situacao, tipo, politica] of casos) {
    const r = await fetch(`${servidor.origem}/${caminho}`);
    assert.equal(r.status, situacao, caminho);
    if (tipo) assert.equal(r.headers.get('content-type'), tipo, caminho);
    assert.equal(r.headers.get('content-security-policy') ?? undefined, politica, caminho);
  }
  assert.equal(POLITICA.length, 165);
});

test('o dublê responde, recusa, espera e registra como a casca', async (t) => {
  const controle = adiado();
  const s = await abrirPagina(t, {
    raiz: MINIMA,
    relogio: new Date('2026-12-14T15:00:00-03:00'),
    respostas: {
      sequencial: sequencia(valor(1), falha('sem conexão com o servidor; confira a internet'), 3),
      dobro: (args) => args.n * 2,
      demorado: atraso(1000, 'chegou'),
      nunca: pendente(),
      controlado: controle,
    },
  });
  await s.page.waitForFunction(() => document.getElementById('app').textContent.startsWith('pronto'));
  assert.equal(await s.page.textContent('#app'), `pronto: ${dados.CONFIGURACOES.whatsapp}`);
  // O relógio parado começa exatamente no instante pedido.
  assert.equal(await s.page.evaluate(() => Date.now()), Date.parse('2026-12-14T15:00:00-03:00'));

  assert.deepEqual(
    [await invocar(s, 'sequencial'), await invocar(s, 'sequencial'), await invocar(s, 'sequencial'), await invocar(s, 'sequencial')],
    [{ ok: 1 }, { erro: 'sem conexão com o servidor; confira a internet' }, { ok: 3 }, { ok: 3 }],
  );
  assert.deepEqual(await invocar(s, 'dobro', { n: 21 }), { ok: 42 });
  assert.deepEqual(await invocar(s, 'produto', { id: 'orgao-classico' }), { ok: dados.produto('orgao-classico') });

  // Um comando desconhecido é recusado com o texto da casca e vira problema.
  assert.deepEqual(await invocar(s, 'sai'), { erro: 'Command sai not found' });
  assert.deepEqual(s.aceitarProblemas(), ['comando sem resposta no teste: sai']);

  // O atraso anda no relógio da página; o pendente nunca resolve.
  await s.page.evaluate(() => {
    window.resultados = [];
    window.__HUB__.invocar('demorado').then((v) => window.resultados.push(v));
    window.__HUB__.invocar('nunca').then((v) => window.resultados.push(v));
  });
  await s.hub.esperarChamada('nunca');
  await s.avancar(999);
  assert.deepEqual(await s.page.evaluate(() => window.resultados), []);
  await s.avancar(1);
  await s.page.waitForFunction(() => window.resultados.length === 1);
  await s.avancar(60000);
  assert.deepEqual(await s.page.evaluate(() => window.resultados), ['chegou']);

  // O adiado espera o teste decidir, chamada por chamada.
  await s.page.evaluate(() => {
    window.controlados = [];
    for (const n of [1, 2]) {
      window.__HUB__.invocar('controlado', { n }).then(
        (v) => window.controlados.push(['ok', v]),
        (e) => window.controlados.push(['erro', e]),
      );
    }
  });
  await controle.esperarChamada(2);
  controle.rejeitar('entre na sua conta', 1);
  controle.resolver({ feito: true });
  await s.page.waitForFunction(() => window.controlados.length === 2);
  assert.deepEqual(await s.page.evaluate(() => window.controlados), [
    ['erro', 'entre na sua conta'],
    ['ok', { feito: true }],
  ]);
  assert.deepEqual(s.hub.chamadasDe('controlado'), [{ n: 1 }, { n: 2 }]);
  assert.deepEqual(s.hub.chamadasDe('dobro'), [{ n: 21 }]);
});

test('eventos, janela e endereços de imagem do dublê', async (t) => {
  const s = await abrirPagina(t, { raiz: MINIMA });
  await s.page.waitForFunction(() => document.getElementById('app').textContent.startsWith('pronto'));
  assert.deepEqual(s.hub.ouvintes, ['download']);
  const progresso = { produto: 'tornavex-vitrine', feitos: 524289, total: 1048576, fase: 'baixando' };
  assert.equal(await s.hub.emitir('download', progresso), 1);
  assert.deepEqual(await s.page.evaluate(() => window.eventos), [progresso]);

  // Um ouvinte removido não recebe mais nada.
  await s.page.evaluate(async () => {
    window.outros = [];
    const parar = await window.__HUB__.ouvir('download', (p) => window.outros.push(p));
    parar();
  });
  assert.equal(await s.hub.emitir('download', { produto: 'x', pronto: true }), 1);
  assert.deepEqual(await s.page.evaluate(() => window.outros), []);

  await s.page.evaluate(async () => {
    await window.__HUB__.janela.minimizar();
    await window.__HUB__.janela.alternarMaximizar();
    await window.__HUB__.janela.fechar();
  });
  assert.deepEqual(s.hub.janela, ['minimizar', 'alternarMaximizar', 'fechar']);

  assert.equal(
    await s.page.evaluate(() => window.__HUB__.enderecoDoEsquema('imagem', 'capa-orgao-classico')),
    'imagem://localhost/capa-orgao-classico',
  );
  await s.page.waitForFunction(() => document.getElementById('figura').complete);
  assert.ok((await s.page.evaluate(() => document.getElementById('figura').naturalWidth)) > 0);
  // A largura posta pelo objeto de estilo vale; a política só barra o atributo.
  const proporcao = await s.page.evaluate(
    () => document.getElementById('barra').getBoundingClientRect().width / document.body.getBoundingClientRect().width,
  );
  assert.ok(Math.abs(proporcao - 0.4) < 0.001, String(proporcao));
});

test('violação da política, erro de script e endereço de fora fazem o teste falhar', async (t) => {
  const s = await abrirPagina(t, { raiz: MINIMA });
  await s.page.waitForFunction(() => document.getElementById('app').textContent.startsWith('pronto'));
  assert.deepEqual(s.aceitarProblemas(), []);

  const casos = [
    ['estilo em linha', () => { document.body.insertAdjacentHTML('beforeend', '<div style="color:red">x</div>'); }, /violação da política de conteúdo: style-src/],
    ['imagem da rede', () => { document.body.insertAdjacentHTML('beforeend', '<img src="https://exemplo.com.br/x.png">'); }, /violação da política de conteúdo: img-src/],
    ['erro de script', () => { setTimeout(() => { throw new Error('quebrou'); }); }, /erro na página: .*quebrou/],
  ];
  for (const [nome, provocar, esperado] of casos) {
    await s.page.evaluate(provocar);
    let lidos = [];
    for (let i = 0; i < 40 && !lidos.some((p) => esperado.test(p)); i++) {
      await s.page.waitForTimeout(25);
      lidos = lidos.concat(s.aceitarProblemas());
    }
    assert.ok(lidos.some((p) => esperado.test(p)), `${nome}: ${JSON.stringify(lidos)}`);
  }
});

test('capturas vão para a pasta de build em 1440 x 900', async (t) => {
  const s = await abrirPagina(t, { raiz: MINIMA });
  const arquivo = await s.capturar('apoio-pagina-minima');
  const png = fs.readFileSync(arquivo);
  assert.equal(png.readUInt32BE(16), 1440);
  assert.equal(png.readUInt32BE(20), 900);
});

test('a página do Hub abre sem violar a política', {
  skip: !['index.html', 'app.js'].every((f) => fs.existsSync(path.join(PAGINA, f))),
}, async (t) => {
  const s = await abrirPagina(t);
  await s.hub.esperarChamada('sessao');
  await s.page.waitForFunction(() => !document.querySelector('#app .carregando'), null, { timeout: 10000 });
  await s.capturar('apoio-inicio');
});
