'use strict';
// Dados de exemplo com o formato das respostas da loja e do instalador.
//
// Uso:
//   const dados = require('./apoio/dados');
//   dados.produtos()                 resposta de `produtos`: { produtos: [...] }
//   dados.produto('orgao-classico')  resposta de `produto`:  { produto: {...} }
//   dados.biblioteca()               resposta de `biblioteca`: { licencas, pedidos }
//   dados.pedido({ situacao: 'liberado' })  um pedido (elemento de `pedidos`)
//   dados.assinaturas()              resposta de `assinaturas`
//   dados.estado('tornavex-vitrine') um EstadoInstalado; dados.naoInstalado(pacote)
//   dados.respostasPadrao()          um plano por comando: usuário conectado,
//                                    loja, biblioteca e instalação que dão certo
// Cada chamada devolve objetos novos: o teste pode alterá-los à vontade.
// Os ids de produto seguem a regra da loja (minúsculas, dígitos e '-');
// os de pedido e assinatura têm 36 caracteres.

const copia = (v) => JSON.parse(JSON.stringify(v));

const USUARIO = {
  nome: 'Marina Albuquerque Tavares',
  email: 'marina.tavares@exemplo.com.br',
  whatsapp: '+55 11 98765-4321',
};

const CONFIGURACOES = {
  whatsapp: '5511940028922',
  termos: 'https://tornavex.com.br/termos-de-uso',
  privacidade: 'https://tornavex.com.br/privacidade',
};

const VENDA_AVULSA = (centavos) => ({
  habilitada: true,
  modalidade: 'avulso',
  assinatura_disponivel: false,
  checkout_disponivel: true,
  avulso_centavos: centavos,
});

// O catálogo: instrumentos, efeitos e utilitários; um em pré-venda, um só por
// assinatura, uma extensão, uma edição e um gratuito.
const PRODUTOS = [
  {
    id: 'tornavex-vitrine',
    nome: 'Tornavex Vitrine',
    subtitulo: 'Piano, órgão e sintetizador para o palco',
    categoria: 'Instrumento',
    descricao:
      'Três teclados num só instrumento: um piano de cauda gravado nota a nota, um órgão com drawbars e um sintetizador analógico pensado para tocar ao vivo.',
    destaque: true,
    telas: [],
    tags: [],
    venda: VENDA_AVULSA(49700),
    pacote: {
      versao: '2.3.1',
      criado: '2026-11-28T14:05:00Z',
      notas: 'Novo timbre de piano elétrico.\nLatência menor no modo palco.\nCorreção no pedal de sustain.',
      tamanho: 1288490189,
      plataforma: 'macos-arm64',
    },
  },
  {
    id: 'orgao-classico',
    nome: 'Órgão Clássico',
    subtitulo: 'Rodas fônicas e caixa giratória',
    categoria: 'Instrumento',
    descricao: 'O órgão de rodas fônicas dos anos 60, com percussão, vibrato e a caixa giratória gravada em estúdio.',
    destaque: true,
    capa: { id: 'capa-orgao-classico' },
    telas: [
      { id: 'tela-orgao-classico-1', legenda: 'Drawbars e percussão' },
      { id: 'tela-orgao-classico-2', legenda: '' },
    ],
    tags: ['AU', 'VST3', 'CLAP', 'App'],
    venda: VENDA_AVULSA(29700),
    pacote: {
      versao: '1.8.0',
      criado: '2026-10-02T09:30:00Z',
      notas: 'Simulação da caixa giratória refeita.',
      tamanho: 734003200,
      plataforma: 'macos-arm64',
    },
  },
  {
    id: 'cordas-de-camara',
    nome: 'Cordas de Câmara',
    subtitulo: 'Quarteto gravado em sala de concerto',
    categoria: 'Instrumento',
    descricao: 'Violinos, viola e violoncelo com articulações de arco, pizzicato e tremolo.',
    destaque: false,
    capa: { id: 'capa-cordas-de-camara' },
    telas: [],
    tags: ['AU', 'VST3', 'CLAP'],
    venda: VENDA_AVULSA(34700),
    lancamento: { pre_venda: true, conteudo_disponivel: false, data_prevista: '2027-03-15' },
  },
  {
    id: 'reverb-catedral',
    nome: 'Reverb Catedral',
    subtitulo: 'Espaços grandes, cauda longa',
    categoria: 'Efeito',
    descricao: 'Reverberação por convolução com respostas de igrejas e salas de concerto brasileiras.',
    destaque: false,
    capa: { id: 'capa-reverb-catedral' },
    telas: [{ id: 'tela-reverb-catedral-1', legenda: 'Editor de resposta' }],
    tags: ['AU', 'VST3', 'CLAP'],
    venda: VENDA_AVULSA(14900),
    pacote: {
      versao: '1.4.0',
      criado: '2026-09-12T18:00:00Z',
      notas: '',
      tamanho: 39845888,
      plataforma: 'macos-arm64',
    },
  },
  {
    id: 'eco-de-fita',
    nome: 'Eco de Fita',
    subtitulo: 'Delay de fita com saturação',
    categoria: 'Efeito',
    descricao: 'O eco de três cabeças com o desgaste da fita, o wow e o flutter, agora por assinatura.',
    destaque: false,
    capa: { id: 'capa-eco-de-fita' },
    telas: [],
    tags: ['AU', 'VST3'],
    venda: {
      habilitada: true,
      modalidade: 'recorrente',
      assinatura_disponivel: true,
      checkout_disponivel: true,
      mensal_centavos: 2990,
      anual_centavos: 29900,
    },
    pacote: {
      versao: '3.0.2',
      criado: '2026-12-01T12:00:00Z',
      notas: 'Modo ping-pong.',
      tamanho: 4404019,
      plataforma: 'macos-arm64',
    },
  },
  {
    id: 'afinador-estudio',
    nome: 'Afinador de Estúdio',
    subtitulo: 'Afinação precisa para gravação',
    categoria: 'Utilitário',
    descricao: 'Afinador cromático com temperamentos históricos e referência ajustável.',
    destaque: false,
    telas: [],
    tags: ['AU', 'VST3', 'CLAP'],
    preco: 'Grátis',
    pacote: {
      versao: '1.0.3',
      criado: '2026-06-20T10:00:00Z',
      notas: '',
      tamanho: 870400,
      plataforma: 'macos-arm64',
    },
  },
  {
    id: 'vitrine-jazz',
    nome: 'Vitrine Jazz',
    subtitulo: 'Timbres de clube para o Vitrine',
    categoria: 'Instrumento',
    descricao: 'Pianos de armário, Rhodes e órgãos de igreja para o Tornavex Vitrine.',
    destaque: false,
    capa: { id: 'capa-vitrine-jazz' },
    telas: [],
    tags: ['Expansão'],
    venda: VENDA_AVULSA(9900),
    relacao: { tipo: 'extensao', produto_base: 'tornavex-vitrine', base_nome: 'Tornavex Vitrine' },
  },
  {
    id: 'orgao-classico-essencial',
    nome: 'Órgão Clássico Essencial',
    subtitulo: 'O mesmo órgão, menos registros',
    categoria: 'Instrumento',
    descricao: 'Uma edição mais leve do Órgão Clássico, para quem está começando.',
    destaque: false,
    capa: { id: 'capa-orgao-classico-essencial' },
    telas: [],
    tags: ['AU', 'VST3'],
    venda: VENDA_AVULSA(9700),
    relacao: { tipo: 'edicao', produto_base: 'orgao-classico', base_nome: 'Órgão Clássico' },
  },
];

// Componentes dos pacotes, como o instalador os lista.
const COMPONENTES = {
  'tornavex-vitrine': [
    ['app', 'App'],
    ['vst3', 'Plugin VST3'],
    ['clap', 'Plugin CLAP'],
    ['au', 'Plugin AU'],
  ],
  'orgao-classico': [
    ['app', 'App'],
    ['vst3', 'Plugin VST3'],
  ],
  'reverb-catedral': [
    ['vst3', 'Plugin VST3'],
    ['clap', 'Plugin CLAP'],
  ],
  'eco-de-fita': [['vst3', 'Plugin VST3']],
  'afinador-estudio': [['vst3', 'Plugin VST3']],
};

const PEDIDO_ID = '3f2a9c10-7b4e-4d21-9a6f-0c58e2b1d7a4';

function produtos() {
  return { produtos: copia(PRODUTOS) };
}

function achar(id) {
  const p = PRODUTOS.find((x) => x.id === id);
  return p ? copia(p) : null;
}

// Resposta de `produto`; um id que não existe dá um produto mínimo com esse id.
function produto(id) {
  return {
    produto: achar(id) || {
      id,
      nome: 'Produto de teste',
      categoria: 'Instrumento',
      descricao: 'Sem descrição.',
      destaque: false,
      telas: [],
      tags: [],
    },
  };
}

// Uma entrada da biblioteca a partir do produto, com o pacote como a loja o
// oferece (versão, manifesto e assinatura para o instalador conferir).
function licenca(id, extras = {}) {
  const p = achar(id);
  if (!p) throw new Error(`produto desconhecido nos dados de teste: ${id}`);
  const l = {
    produto: p.id,
    nome: p.nome,
    subtitulo: p.subtitulo,
    categoria: p.categoria,
    modalidade: 'avulso',
    base_disponivel: true,
  };
  if (p.pacote) {
    l.pacote = {
      ...p.pacote,
      manifesto: JSON.stringify({ produto: p.id, versao: p.pacote.versao, plataforma: 'macos-arm64' }),
      assinatura: 'a'.repeat(128),
    };
  }
  for (const k of ['capa', 'telas', 'tags', 'lancamento', 'relacao']) if (p[k] !== undefined) l[k] = p[k];
  return { ...l, ...extras };
}

function pedido(extras = {}) {
  const produtoId = extras.produto || 'orgao-classico';
  const p = achar(produtoId);
  return {
    id: PEDIDO_ID,
    produto: produtoId,
    nome: p ? p.nome : 'Produto de teste',
    situacao: 'aguardando',
    provedor: 'mercadopago',
    modalidade: 'avulso',
    link_pagamento: 'https://tornavex.com.br/pagar/3f2a9c10',
    valor_centavos: p && p.venda && Number.isSafeInteger(p.venda.avulso_centavos) ? p.venda.avulso_centavos : 0,
    criado: '2026-12-14T13:12:00Z',
    ...extras,
  };
}

// Biblioteca de quem já comprou: um instrumento com atualização, um efeito com
// arquivos faltando, uma assinatura ainda não instalada, uma pré-venda e uma
// extensão sem a base; mais um pedido aguardando pagamento de outro produto.
function biblioteca() {
  return {
    licencas: [
      licenca('tornavex-vitrine'),
      licenca('reverb-catedral'),
      licenca('eco-de-fita', { modalidade: 'assinatura' }),
      licenca('cordas-de-camara'),
      licenca('orgao-classico-essencial', {
        relacao: { tipo: 'extensao', produto_base: 'orgao-classico', base_nome: 'Órgão Clássico' },
        base_disponivel: false,
      }),
    ],
    pedidos: [pedido()],
  };
}

function bibliotecaVazia() {
  return { licencas: [], pedidos: [] };
}

function componentes(id, presentes) {
  return (COMPONENTES[id] || []).map(([cid, nome]) => ({ id: cid, nome, presente: Boolean(presentes) }));
}

// EstadoInstalado de um produto não instalado; `versao` é a do pacote oferecido.
function naoInstalado(id, versao = null) {
  return { origem: null, disponivel: versao, atualizar: false, abrir: false, componentes: componentes(id, false) };
}

// EstadoInstalado de um produto instalado pelo Hub.
function instalado(id, { versao, disponivel = versao, inteiro = true, abrir = false, aberto = false } = {}) {
  return {
    origem: 'hub',
    versao,
    disponivel,
    atualizar: disponivel !== null && disponivel !== versao,
    inteiro,
    abrir,
    aberto,
    componentes: componentes(id, true),
  };
}

// Os estados que combinam com biblioteca(): o Vitrine com atualização e app,
// o reverb com arquivos faltando; o resto não instalado.
const ESTADOS = {
  'tornavex-vitrine': () => instalado('tornavex-vitrine', { versao: '2.2.0', disponivel: '2.3.1', abrir: true }),
  'reverb-catedral': () => instalado('reverb-catedral', { versao: '1.4.0', inteiro: false }),
};

function estado(id, versaoOferecida = null) {
  return ESTADOS[id] ? ESTADOS[id]() : naoInstalado(id, versaoOferecida);
}

// Resposta de `instalados` para os itens pedidos (função dos argumentos).
function instalados(args) {
  const r = {};
  for (const item of (args && args.itens) || []) {
    r[item.produto] = estado(item.produto, item.pacote ? item.pacote.versao : null);
  }
  return r;
}

function assinaturas() {
  return {
    assinaturas: [
      {
        id: '9b1d2e34-5f60-4a7b-8c9d-0e1f2a3b4c5d',
        produto: 'eco-de-fita',
        produto_nome: 'Eco de Fita',
        nome: 'Eco de Fita · mensal',
        periodicidade: 'mensal',
        valor_centavos: 2990,
        proxima_cobranca: '2027-01-14',
        situacao: 'ativa',
        cancelada: false,
        cancelamento_pendente: false,
        pode_cancelar: true,
        pode_reassinar: false,
        valida_ate: '2099-01-14T23:59:59Z',
      },
      {
        id: '1a2b3c4d-5e6f-4a8b-9c0d-e1f2a3b4c5d6',
        produto: 'reverb-catedral',
        produto_nome: 'Reverb Catedral',
        nome: 'Reverb Catedral · anual',
        periodicidade: 'anual',
        valor_centavos: 14900,
        proxima_cobranca: null,
        situacao: 'cancelada',
        cancelada: true,
        cancelamento_pendente: false,
        pode_cancelar: false,
        pode_reassinar: true,
        valida_ate: '2025-08-01T00:00:00Z',
      },
    ],
  };
}

// Um plano por comando para um usuário conectado num Hub que funciona.
function respostasPadrao() {
  return {
    configuracoes: copia(CONFIGURACOES),
    sessao: copia(USUARIO),
    entrar: copia(USUARIO),
    criar_conta: copia(USUARIO),
    sair: null,
    produtos: produtos(),
    produto: (args) => produto(args && args.id),
    biblioteca: biblioteca(),
    instalados,
    pedir: (args) => ({ ...pedido({ produto: args && args.produto, situacao: 'novo' }) }),
    ver_pedido: (args) => {
      const o = biblioteca().pedidos.find((x) => x.id === (args && args.pedido));
      return o || null;
    },
    pagar_pedido: null,
    assinaturas: assinaturas(),
    cancelar_assinatura: (args) => ({
      assinatura: {
        ...assinaturas().assinaturas.find((a) => a.id === (args && args.assinatura)),
        cancelamento_pendente: true,
      },
    }),
    instalar: (args) => {
      const id = args && args.produto;
      const p = achar(id);
      const versao = p && p.pacote ? p.pacote.versao : '1.0.0';
      return instalado(id, { versao, abrir: Boolean(COMPONENTES[id] && COMPONENTES[id][0][0] === 'app') });
    },
    desinstalar: (args) => naoInstalado(args && args.produto, null),
    abrir_app: null,
    mostrar_arquivos: null,
    abrir_link: null,
  };
}

module.exports = {
  USUARIO,
  CONFIGURACOES,
  PEDIDO_ID,
  usuario: () => copia(USUARIO),
  configuracoes: () => copia(CONFIGURACOES),
  produtos,
  produto,
  licenca,
  pedido,
  biblioteca,
  bibliotecaVazia,
  componentes,
  naoInstalado,
  instalado,
  estado,
  instalados,
  assinaturas,
  respostasPadrao,
};
