// The page's texts in English and Japanese, chosen by the browser's first
// language. The terms are the window's own ("transform to CMY", "save the
// image", 色の太さ, ギャップ, 新規ファイル読み込み) and, where the window has
// none, those of quellmark-cli's Japanese catalogue (周期, 背景色, ピクセル).
'use strict';

const QUELLMARK_TEXTS = {
  en: {
    title: 'Quellmark: stripe art',
    privacy: 'Your picture stays on this computer: nothing is sent anywhere.',
    open: 'load a new file',
    stripes: 'Stripes',
    cmy: 'transform to CMY (cyan, magenta and yellow columns)',
    rgb: 'transform to RGB (red, green and blue columns)',
    period: 'period',
    gap: 'gap',
    colourWidth: 'colour width',
    pixel: 'pixel',
    background: 'background',
    zoom: 'zoom',
    fit: 'fit',
    save: 'save the image',
    pngOnly: 'PNG, every pixel as drawn',
    preview: 'preview',
    dropHint: 'Drop a picture here, paste one (Ctrl+V), or load one.',
    loading: 'Starting…',
    ready: 'Ready ({threads}).',
    oneThread: 'one thread',
    threads: '{n} threads',
    reading: 'reading',
    transforming: 'transforming',
    drawn: '{width} × {height} pixels, drawn in {ms} ms ({threads}).',
    saved: 'Saved {name}.',
    notPicture: 'Not a picture this browser reads: {name}',
    tooLarge: 'The picture is {width} × {height} pixels, more than the limit of {limit} pixels',
    outOfMemory: 'Out of memory',
    failed: 'The picture could not be drawn: {detail}',
    badSetting: 'The {field} needs a whole number from {min} to {max}',
    noEngine: 'The stripe engine could not start in this browser: {detail}',
  },
  ja: {
    title: 'Quellmark: ストライプアート',
    privacy: '画像はこのコンピューターから出ません。どこにも送りません。',
    open: '新規ファイル読み込み',
    stripes: 'ストライプ',
    cmy: 'transform to CMY (シアン・マゼンタ・イエローの列)',
    rgb: 'transform to RGB (赤・緑・青の列)',
    period: '周期',
    gap: 'ギャップ',
    colourWidth: '色の太さ',
    pixel: 'ピクセル',
    background: '背景色',
    zoom: '拡大',
    fit: '全体',
    save: '画像を保存',
    pngOnly: 'PNG: 描いたとおりの画素',
    preview: 'プレビュー',
    dropHint: 'ここに画像をドロップするか、貼り付ける (Ctrl+V) か、読み込んでください。',
    loading: '起動中…',
    ready: '準備ができました ({threads})。',
    oneThread: 'スレッド 1 個',
    threads: 'スレッド {n} 個',
    reading: '読み込み中',
    transforming: '変換中',
    drawn: '{width} × {height} ピクセル、{ms} ミリ秒で描きました ({threads})。',
    saved: '{name} を保存しました。',
    notPicture: 'このブラウザーが読める形式の画像ではありません: {name}',
    tooLarge: '画像は {width} × {height} ピクセルで、上限の {limit} ピクセルを超えています',
    outOfMemory: 'メモリが足りません',
    failed: '画像を描けませんでした: {detail}',
    badSetting: '{field} には {min} から {max} までの整数が必要です',
    noEngine: 'このブラウザーではストライプの処理を始められません: {detail}',
  },
};

// The language of the page: Japanese where the browser's first language is.
function quellmarkLanguage() {
  const first = (navigator.languages && navigator.languages[0]) || navigator.language || 'en';
  return first.toLowerCase().startsWith('ja') ? 'ja' : 'en';
}

// The text `key` with its {names} filled in.
function quellmarkText(key, values = {}) {
  const texts = QUELLMARK_TEXTS[quellmarkLanguage()];
  return (texts[key] ?? QUELLMARK_TEXTS.en[key]).replace(/\{(\w+)\}/g, (_, name) => String(values[name] ?? ''));
}
