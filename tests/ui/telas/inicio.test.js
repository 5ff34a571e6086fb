'use strict';
// O início da página e o que corre por baixo das telas: as três saídas do
// início, os botões da janela, as corridas de navegação, a sessão perdida,
// a vigia da biblioteca com seus avisos e a marca de sem conexão, e os
// avisos de novidades da loja.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { abrir, ate, ir, texto, avisos } = require('./util');
const { falha, adiado, pendente, sequencia } = require('../apoio/hub');
const { PAGINA } = require('../apoio/servidor');
const dados = require('../apoio/dados');

test('o documento abre com "Abrindo o Hub…" e o script mostra "Carregando…"', async (t) => {
  const html = fs.readFileSync(path.join(PAGINA, 'index.html'), 'utf8');
  assert.match(html, /<div class="carregando"><span class="girando"><\/span><span>Abrindo o Hub…<\/span><\/div>/);
  assert.match(html, /<script src="app\.js"><\/script>\s*<\/body>/, 'o script vem por último');
  assert.doesNotMatch(html, /style=|<style|<script>/, 'nada em linha');

  const s = await abrir(t, { respostas: { configuracoes: pendente() } });
  assert.equal(await texto(s, '#app'), 'Carregando…');
  assert.equal(s.hub.chamadasDe('sessao').length, 0, 'a sessão espera as configurações');
});

test('o início tem três saídas', async (t) => {
  const casos = [
    // nome, resposta de sessao, o que prova a tela, comandos esperados
    ['com sessão vai para a loja', dados.usuario(), '.lateral .item.ativo[data-ir="loja"]', ['configuracoes', 'sessao', 'produtos', 'biblioteca']],
    ['sem sessão vai para a entrada', null, 'form[data-form="entrar"]', ['configuracoes', 'sessao']],
    ['sessão que falha mostra a loja fora do ar', falha('sem conexão com o servidor; confira a internet'), '[data-acao="reiniciar"]', ['configuracoes', 'sessao']],
  ];
  for (const [nome, sessao, seletor, comandos] of casos) {
    await t.test(nome, async (t2) => {
      const s = await abrir(t2, { respostas: { sessao } });
      await ate(s, (q) => document.querySelector(q), seletor);
      await s.avancar(10);
      assert.deepEqual([...new Set(s.hub.chamadas.map((c) => c.comando))].sort(), [...comandos].sort(), nome);
      assert.equal(s.hub.chamadas[1].comando, 'sessao');
    });
  }
});

test('"Sem conexão" mostra a frase e "Tentar de novo" refaz o início', async (t) => {
  const s = await abrir(t, { respostas: { sessao: sequencia(falha('sem conexão com o servidor; confira a internet'), dados.usuario()) } });
  await ate(s, () => document.querySelector('[data-acao="reiniciar"]'));
  assert.equal(await texto(s, '.sem-conexao .rotulo'), 'Sem conexão');
  assert.equal(await texto(s, '.sem-conexao h1'), 'Não deu para falar com a loja');
  assert.equal(await texto(s, '.sem-conexao p.texto-14'), 'Sem conexão com o servidor; confira a internet.');
  assert.equal(await s.page.$('.lateral'), null, 'sem barra lateral');
  await s.page.click('[data-acao="reiniciar"]');
  await ate(s, () => document.querySelector('.vitrine .produto'));
  assert.equal(s.hub.chamadasDe('configuracoes').length, 2);
});

test('botões da janela e o ouvinte de "download"', async (t) => {
  const s = await abrir(t);
  for (const id of ['#j-min', '#j-max', '#j-fechar']) await s.page.click(id);
  assert.deepEqual(s.hub.janela, ['minimizar', 'alternarMaximizar', 'fechar']);
  assert.deepEqual(s.hub.ouvintes, ['download']);
  assert.equal(await s.page.getAttribute('.barra', 'data-regiao-arrasto'), '');
  assert.deepEqual(await s.page.$$eval('.controles button', (bs) => bs.map((b) => b.getAttribute('aria-label'))), ['Minimizar', 'Maximizar', 'Fechar']);

  // A casca pode recusar um botão da janela: a recusa não escapa como erro
  // da página (o fim do teste confere que não houve nenhum).
  for (const acao of ['minimizar', 'alternarMaximizar', 'fechar']) {
    s.hub.responderJanela(acao, falha(`Command casca:janela/${acao} not allowed by ACL`));
  }
  for (const id of ['#j-min', '#j-max', '#j-fechar']) await s.page.click(id);
  await ate(s, () => true);
  await s.avancar(10);
  assert.equal(s.hub.janela.length, 6);
});

test('a navegação mais nova vence; a mais velha cai em silêncio', async (t) => {
  const produto = adiado();
  const s = await abrir(t, { respostas: { produto } });
  await ate(s, () => document.querySelector('.vitrine .produto'));

  // Resposta atrasada de uma tela já deixada: não é pintada.
  await s.page.click('.produto[data-id="orgao-classico"]');
  await produto.esperarChamada(1);
  await s.page.click('.lateral [data-ir="conta"]');
  await ate(s, () => document.querySelector('.assinatura'));
  produto.resolver(dados.produto('orgao-classico'));
  await s.avancar(10);
  assert.equal(await s.page.evaluate(() => E.tela), 'conta');
  assert.equal(await s.page.$('.banner'), null);

  // Falha atrasada, mesmo de sessão: sem caixa de erro, sem sair da conta.
  await s.page.click('.lateral [data-ir="loja"]');
  await ate(s, () => document.querySelector('.vitrine .produto'));
  await s.page.click('.produto[data-id="orgao-classico"]');
  await produto.esperarChamada(2);
  await s.page.click('.lateral [data-ir="downloads"]');
  await ate(s, () => E.tela === 'downloads' && document.querySelector('.conteudo .vazio'));
  produto.rejeitar('entre na sua conta');
  await s.avancar(10);
  assert.equal(await s.page.evaluate(() => E.tela), 'downloads');
  assert.ok(await s.page.evaluate(() => E.usuario));
  assert.deepEqual(await avisos(s), []);

  // A resposta velha de outro produto não troca as fotos da galeria que está
  // na tela: as setas do teclado seguem as do produto mostrado.
  await ir(s, 'loja');
  await s.page.click('.produto[data-id="orgao-classico"]');
  await produto.esperarChamada(3);
  await s.page.evaluate(() => { ir('produto', { id: 'tornavex-vitrine' }); });
  await produto.esperarChamada(4);
  produto.resolver(dados.produto('tornavex-vitrine'), 3);
  await ate(s, () => document.querySelector('#galeria-conta'));
  produto.resolver(dados.produto('orgao-classico'), 2);
  await s.avancar(10);
  await s.page.keyboard.press('ArrowRight');
  assert.deepEqual(
    await s.page.evaluate(() => [document.querySelector('#galeria-foto').getAttribute('src'), document.querySelector('#galeria-conta').textContent]),
    ['img/organ.jpg', '2 / 4'],
  );
});

test('sessão perdida no corpo de uma tela leva à entrada', async (t) => {
  for (const mensagem of ['entre na sua conta', 'Sua sessão expirou', 'Entre de novo para continuar']) {
    await t.test(mensagem, async (t2) => {
      const s = await abrir(t2);
      await ate(s, () => document.querySelector('.vitrine .produto'));
      s.hub.responder('biblioteca', falha(mensagem));
      await s.page.click('.lateral [data-ir="biblioteca"]');
      await ate(s, () => document.querySelector('form[data-form="entrar"]'));
      assert.deepEqual(await avisos(s), ['Entre de novo na sua conta.']);
      assert.deepEqual(await s.page.evaluate(() => [E.usuario, E.cache]), [null, {}]);
      // Qualquer tela com moldura volta à entrada enquanto não houver usuário.
      await s.page.evaluate(() => ir('conta'));
      assert.equal(await s.page.evaluate(() => E.tela), 'entrar');
    });
  }
});

test('a vigia: sem conexão, erro comum, sessão perdida', async (t) => {
  const s = await abrir(t);
  await ate(s, () => document.querySelector('.vitrine .produto'));
  const linha = () => texto(s, '.lateral .status');
  assert.equal(await linha(), '1 pedido em andamento');

  s.hub.responder('biblioteca', falha('sem conexão com o servidor; confira a internet'));
  await s.avancar(30000);
  await ate(s, () => document.querySelector('.status .luz.ambar') && E.offline);
  assert.equal(await linha(), 'Sem conexão com a loja');
  assert.ok(await s.page.$('.vitrine .produto'), 'a loja continua');

  s.hub.responder('biblioteca', falha('o servidor recusou o pedido'));
  await s.avancar(30000);
  await ate(s, () => !E.offline);
  assert.equal(await linha(), '1 pedido em andamento');

  s.hub.responder('biblioteca', dados.biblioteca());
  s.hub.responder('biblioteca', falha('Conexão perdida'));
  await s.avancar(30000);
  await ate(s, () => E.offline);
  s.hub.responder('biblioteca', dados.biblioteca());
  await s.avancar(30000);
  await ate(s, () => !E.offline);

  s.hub.responder('biblioteca', falha('entre na sua conta'));
  await s.avancar(30000);
  await ate(s, () => document.querySelector('form[data-form="entrar"]'));
  assert.deepEqual(await avisos(s), ['Entre de novo na sua conta.']);
  const n = s.hub.chamadasDe('biblioteca').length;
  await s.avancar(30000);
  assert.equal(s.hub.chamadasDe('biblioteca').length, n, 'sem usuário a vigia não chama');
});

test('a vigia avisa liberações e pedidos novos, e redesenha só o que mudou', async (t) => {
  const antes = { licencas: [dados.licenca('cordas-de-camara')], pedidos: [dados.pedido({ situacao: 'novo', provedor: 'manual' })] };
  const depois = {
    licencas: [dados.licenca('cordas-de-camara', { lancamento: { pre_venda: true, conteudo_disponivel: true } }), dados.licenca('vitrine-jazz', { base_disponivel: false })],
    pedidos: [
      dados.pedido({ provedor: 'manual' }),
      dados.pedido({ id: '00000000-0000-4000-8000-000000000001', produto: 'eco-de-fita', nome: 'Eco de Fita', provedor: 'mercadopago' }),
    ],
  };
  const s = await abrir(t, { respostas: { biblioteca: antes } });
  await ate(s, () => document.querySelector('.vitrine .produto'));
  await ir(s, 'biblioteca');
  await s.avancar(30000);
  await s.hub.esperarChamada('biblioteca', 3);
  await s.avancar(10);
  assert.deepEqual(await avisos(s), [], 'nada mudou');

  s.hub.responder('biblioteca', depois);
  await s.avancar(30000);
  await ate(s, () => document.querySelectorAll('#avisos .aviso').length >= 4);
  assert.deepEqual(await avisos(s), [
    'O Cordas de Câmara foi liberado e já está disponível na sua biblioteca.',
    'Vitrine Jazz está na sua biblioteca. Para usar esta extensão, você precisa de Tornavex Vitrine.',
    'O link para pagar o Órgão Clássico chegou.',
    'O checkout do Eco de Fita está disponível.',
  ]);
  assert.deepEqual(await s.page.$$eval('#avisos .aviso', (as) => as.map((a) => a.className)), Array(4).fill('aviso ok'));
  await ate(s, () => document.querySelector('.licenca[data-busca^="Vitrine Jazz"]'));

  // Os avisos somem em 5 s.
  await s.avancar(5000);
  assert.deepEqual(await avisos(s), []);
});

test('a vigia não redesenha enquanto há confirmação armada', async (t) => {
  const s = await abrir(t);
  await ate(s, () => document.querySelector('.vitrine .produto'));
  await ir(s, 'computadores', { id: 'tornavex-vitrine' });
  await s.avancar(29000);
  await s.page.click('[data-acao="desinstalar_produto"]');
  s.hub.responder('biblioteca', { ...dados.biblioteca(), pedidos: [] });
  const n = s.hub.chamadasDe('instalados').length;
  await s.avancar(1500);
  await ate(s, () => E.cache.biblioteca && E.cache.biblioteca.pedidos.length === 0);
  await s.avancar(10);
  assert.equal(s.hub.chamadasDe('instalados').length, n, 'sem redesenho');
  assert.equal(await texto(s, '[data-acao="desinstalar_produto"]'), 'Confirmar: desinstalar');
  assert.equal(await texto(s, '.lateral .status'), 'Aguardando lançamento', 'a lateral segue os dados');
});

test('novidades: a primeira vez guarda, depois avisa o que chegou', async (t) => {
  await t.test('sem chave guardada', async (t2) => {
    const s = await abrir(t2);
    await ate(s, () => localStorage.getItem('tornavex.vistos'));
    assert.deepEqual(JSON.parse(await s.page.evaluate(() => localStorage.getItem('tornavex.vistos'))), dados.produtos().produtos.map((p) => p.id));
    assert.deepEqual(await avisos(s), []);
  });
  await t.test('com um produto novo', async (t2) => {
    const vistos = dados.produtos().produtos.map((p) => p.id).filter((id) => id !== 'eco-de-fita');
    const s = await abrir(t2, { armazenamento: { 'tornavex.vistos': vistos } });
    await ate(s, () => document.querySelectorAll('#avisos .aviso').length);
    assert.deepEqual(await avisos(s), ['Novo na loja: Eco de Fita.']);
    assert.ok(JSON.parse(await s.page.evaluate(() => localStorage.getItem('tornavex.vistos'))).includes('eco-de-fita'));
  });
  await t.test('falha ignorada', async (t2) => {
    const s = await abrir(t2, { respostas: { produtos: falha('o servidor recusou o pedido') }, armazenamento: { 'tornavex.vistos': [] } });
    await ate(s, () => document.querySelector('[data-acao="recarregar"]'));
    assert.deepEqual(await avisos(s), []);
  });
});

test('o sino leva ao pedido que espera pagamento, à biblioteca, ou avisa', async (t) => {
  const casos = [
    ['pedido aguardando', dados.biblioteca(), 'pedido', { id: dados.PEDIDO_ID, produto: 'orgao-classico', nome: 'Órgão Clássico' }, []],
    ['só pré-venda', { licencas: [dados.licenca('cordas-de-camara')], pedidos: [] }, 'biblioteca', {}, []],
    ['nada', { licencas: [dados.licenca('reverb-catedral')], pedidos: [] }, 'loja', {}, ['Nenhum aviso novo.']],
  ];
  for (const [nome, biblioteca, tela, args, esperados] of casos) {
    await t.test(nome, async (t2) => {
      const s = await abrir(t2, { respostas: { biblioteca } });
      await ate(s, () => document.querySelector('.vitrine .produto') && E.cache.biblioteca);
      assert.equal(!!(await s.page.$('.sino .ponto')), tela !== 'loja', 'o ponto do sino');
      await s.page.click('.sino');
      await ate(s, (t3) => E.tela === t3 && !document.querySelector('.conteudo .carregando'), tela);
      assert.deepEqual(await s.page.evaluate(() => E.args), args);
      assert.deepEqual(await avisos(s), esperados);
    });
  }
});
