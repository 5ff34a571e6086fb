'use strict';
// A conta: dados da pessoa, assinaturas (com `assinaturas` que falha),
// cancelar a renovação e sair.

const test = require('node:test');
const assert = require('node:assert/strict');
const { abrir, ate, ir, texto, textos, avisos, plano } = require('./util');
const { falha, adiado } = require('../apoio/hub');
const dados = require('../apoio/dados');

const lerAssinaturas = (s) => s.page.evaluate(() => [...document.querySelectorAll('.assinatura')].map((a) => {
  const t = (el) => (el ? el.textContent.replace(/\s+/g, ' ').trim() : null);
  return {
    nome: t(a.querySelector('.assinatura-topo strong')),
    plano: t(a.querySelector('.assinatura-topo .cinza')),
    resumo: t(a.querySelector(':scope > .nota')),
    proxima: t(a.querySelector(':scope > p.cinza')),
    cancelar: t(a.querySelector('details.cancelar .nota')),
    reassinar: !!a.querySelector('[data-ir="produto"]'),
  };
}));

test('dados da conta e as assinaturas', async (t) => {
  const s = await abrir(t);
  await ir(s, 'conta');
  assert.deepEqual(await s.page.$$eval('.grade-campos input', (is) => is.map((i) => [i.readOnly, i.value])), [
    [true, dados.USUARIO.nome],
    [true, dados.USUARIO.email],
    [true, dados.USUARIO.whatsapp],
  ]);
  assert.equal(await texto(s, '.pessoa-grande .avatar'), 'MT');
  assert.deepEqual(plano(await lerAssinaturas(s)), [
    {
      nome: 'Eco de Fita',
      plano: 'Mensal · R$ 29,90',
      resumo: 'Assinatura mensal · R$ 29,90. Renovação automática. Período pago até 14/01/2099.',
      proxima: 'Próxima cobrança prevista: 14/01/2027.',
      cancelar: 'Você confirma que deseja cancelar a renovação desta assinatura? Seu acesso pago permanece até 14/01/2099.',
      reassinar: false,
    },
    {
      nome: 'Reverb Catedral',
      plano: 'Anual · R$ 149,00',
      resumo: 'Assinatura anual · R$ 149,00. Renovação cancelada. Sem período pago vigente. Atualize o Hub conectado para conferir a situação.',
      proxima: null,
      cancelar: null,
      reassinar: true,
    },
  ]);
  await s.page.click('[data-ir="produto"][data-id="reverb-catedral"]');
  await ate(s, () => E.tela === 'produto' && document.querySelector('.banner'));
});

test('casos de uma assinatura', async (t) => {
  const base = dados.assinaturas().assinaturas[0];
  const casos = [
    ['pendente', { cancelamento_pendente: true }, 'Assinatura mensal · R$ 29,90. Cancelamento solicitado; aguardando confirmação. Período pago até 14/01/2099.', null, null],
    ['sem valor nem período', { valor_centavos: null, periodicidade: null, valida_ate: null, produto_nome: '', nome: '' }, 'Assinatura. Renovação automática. Sem período pago vigente. Atualize o Hub conectado para conferir a situação.', 'Valor a confirmar', 'Não haverá uma nova renovação após a confirmação do cancelamento.'],
  ];
  const s = await abrir(t);
  for (const [nome, extras, resumo, planoTexto, cancelar] of casos) {
    s.hub.responder('assinaturas', { assinaturas: [{ ...base, ...extras }] });
    await ir(s, 'conta');
    const [a] = plano(await lerAssinaturas(s));
    assert.equal(a.resumo, resumo, nome);
    if (planoTexto) assert.equal(a.plano, `Mensal · ${planoTexto}`, nome);
    if (planoTexto) assert.equal(a.nome, base.produto, `${nome}: o id quando não há nome`);
    assert.equal(a.cancelar && a.cancelar.replace(/^Você confirma que deseja cancelar a renovação desta assinatura\? /, ''), cancelar, nome);
  }
  s.hub.responder('assinaturas', { assinaturas: [] });
  await ir(s, 'conta');
  assert.equal(await texto(s, '.conta .cartao:nth-of-type(2) p.cinza'), 'Você ainda não tem assinaturas.');
});

test('`assinaturas` que falha ainda mostra os dados e o sair', async (t) => {
  const s = await abrir(t, { respostas: { assinaturas: falha('sem conexão com o servidor; confira a internet') } });
  await ir(s, 'conta');
  assert.equal(await texto(s, '.aviso-falha'), 'Não foi possível consultar as assinaturas. Conecte-se e atualize esta tela antes de alterar uma renovação.');
  assert.equal(await texto(s, '[data-acao="recarregar"]'), 'Tentar novamente');
  assert.equal(await s.page.$$eval('.grade-campos input', (is) => is.length), 3);
  assert.equal(await texto(s, '.sair-conta strong'), 'Sair da conta');

  s.hub.responder('assinaturas', dados.assinaturas());
  await s.page.click('[data-acao="recarregar"]');
  await ate(s, () => document.querySelector('.assinatura'));

  await s.page.click('.sair-conta [data-acao="sair"]');
  await ate(s, () => document.querySelector('form[data-form="entrar"]'));
  assert.equal(s.hub.chamadasDe('sair').length, 1);
  assert.deepEqual(await avisos(s), []);
  assert.deepEqual(await s.page.evaluate(() => [E.usuario, E.cache]), [null, {}]);
});

test('cancelar a renovação: pendente, confirmada, falha e sessão perdida', async (t) => {
  const id = dados.assinaturas().assinaturas[0].id;
  const casos = [
    ['pendente', null, 'conta', ['Cancelamento solicitado. A confirmação ainda está pendente; confira esta tela novamente.'], 'aviso ok'],
    ['confirmada', { assinatura: { id, cancelamento_pendente: false, situacao: 'cancelada' } }, 'conta', ['Renovação cancelada. O acesso continua até o fim do período pago.'], 'aviso ok'],
    ['resposta sem `assinatura`', { id, cancelamento_pendente: true }, 'conta', ['Cancelamento solicitado. A confirmação ainda está pendente; confira esta tela novamente.'], 'aviso ok'],
    ['falha', falha('o servidor recusou o pedido'), 'conta', ['Não foi possível confirmar o cancelamento. Atualize Minha conta para conferir a situação antes de tentar novamente.'], 'aviso erro'],
    ['sessão', falha('entre na sua conta'), 'entrar', ['Entre de novo na sua conta.'], 'aviso'],
  ];
  for (const [nome, resposta, tela, esperados, classe] of casos) {
    await t.test(nome, async (t2) => {
      const s = await abrir(t2, { respostas: resposta ? { cancelar_assinatura: resposta } : {} });
      // A primeira vigia redesenharia a conta; que ela passe antes.
      await ate(s, () => E.cache.biblioteca);
      await ir(s, 'conta');
      await s.page.click('details.cancelar summary');
      await s.page.click('[data-acao="cancelar-assinatura"]');
      await s.hub.esperarChamada('cancelar_assinatura');
      await ate(s, (t3) => E.tela === t3 && document.querySelectorAll('#avisos .aviso').length && !document.querySelector('#app .carregando'), tela);
      assert.deepEqual(s.hub.chamadasDe('cancelar_assinatura'), [{ assinatura: id }]);
      assert.deepEqual(await avisos(s), esperados);
      assert.equal(await s.page.getAttribute('#avisos .aviso', 'class'), classe);
      if (tela === 'conta') assert.equal(s.hub.chamadasDe('assinaturas').length, 2, 'a conta é redesenhada');
    });
  }
});

test('uma lista velha de assinaturas que chega depois não vale para a tela mostrada', async (t) => {
  const assinaturas = adiado();
  const s = await abrir(t, { respostas: { assinaturas } });
  await ate(s, () => E.cache.biblioteca);
  await s.page.evaluate(() => { ir('conta'); });
  await assinaturas.esperarChamada(1);
  await s.page.evaluate(() => { ir('conta'); });
  await assinaturas.esperarChamada(2);
  assinaturas.resolver(dados.assinaturas(), 1);
  await ate(s, () => document.querySelector('details.cancelar'));
  assinaturas.resolver({ assinaturas: [] }, 0);
  await s.avancar(10);
  await s.page.click('details.cancelar summary');
  await s.page.click('[data-acao="cancelar-assinatura"]');
  await s.hub.esperarChamada('cancelar_assinatura');
  assert.deepEqual(s.hub.chamadasDe('cancelar_assinatura'), [{ assinatura: dados.assinaturas().assinaturas[0].id }]);
  await assinaturas.esperarChamada(3);
  assinaturas.resolver(dados.assinaturas(), 2);
  await ate(s, () => document.querySelectorAll('#avisos .aviso').length);
});

test('sem poder cancelar, o botão não chama nada', async (t) => {
  const s = await abrir(t);
  await ir(s, 'conta');
  await s.page.evaluate(() => { E.assinaturas[0].pode_cancelar = false; });
  await s.page.click('details.cancelar summary');
  await s.page.click('[data-acao="cancelar-assinatura"]');
  await s.avancar(10);
  assert.equal(s.hub.chamadasDe('cancelar_assinatura').length, 0);
});
