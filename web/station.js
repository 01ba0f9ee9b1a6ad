// The station page: shows the pictures Vistamat publishes beside it
// (image1.jpg, the newest, to image30.jpg, and Status.gif) and follows them
// as they change, without a framework, a build step or server code.
//
// A picture on the server may be caught half uploaded, missing for a moment,
// or replaced while it downloads. So a new picture is first loaded off
// screen, and swapped in only once it has loaded whole; until then the one
// already shown stays, and a place whose picture never loaded stays hidden.
(function () {
  'use strict';

  const PICTURES = 30;
  const DEFAULT_PERIOD = 15;
  const MIN_PERIOD = 1;
  const MAX_PERIOD = 3600;
  const DEFAULT_TITLE = 'Images SSTV reçues';
  // A request that has not answered by then is given up, so that a stalled
  // server cannot stop the rounds.
  const REQUEST_TIMEOUT_MS = 30000;

  // From a file:// address there are no headers and fetch() is refused, so
  // pictures are loaded as plain images and their times stay unknown.
  const overHttp = location.protocol === 'http:' || location.protocol === 'https:';
  let headAllowed = true;

  // ---- Reading the settings -------------------------------------------

  // Seconds between two looks at the server, from "?periode=" or
  // station.json, bounded so that a typo can neither hammer the server nor
  // freeze the page.
  function periodFrom(value) {
    const text = typeof value === 'number' ? String(value) : typeof value === 'string' ? value.trim() : '';
    if (!/^\d+(\.\d+)?$/.test(text)) return null;
    return Math.min(MAX_PERIOD, Math.max(MIN_PERIOD, Number(text)));
  }

  function plainText(value, longest) {
    if (typeof value !== 'string') return '';
    return Array.from(value.replace(/\s+/g, ' ').trim()).slice(0, longest).join('');
  }

  function webLink(value) {
    if (typeof value !== 'string') return null;
    try {
      const url = new URL(value.trim());
      return url.protocol === 'http:' || url.protocol === 'https:' ? url : null;
    } catch (e) {
      return null;
    }
  }

  // Asks for `address` and reads what `read` wants of the answer, all under
  // one time limit: a body that stops halfway must not stall the rounds.
  async function ask(address, method, read) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
    try {
      const response = await fetch(address, { method, cache: 'no-store', signal: controller.signal });
      return await read(response);
    } finally {
      clearTimeout(timer);
    }
  }

  // The station's own details; a missing, unreadable or odd file leaves the
  // page as it is.
  async function readStation() {
    let data;
    try {
      const text = await ask('station.json?t=' + Date.now(), 'GET', (response) => response.ok ? response.text() : null);
      if (text === null) return null;
      data = JSON.parse(text);
    } catch (e) {
      return null;
    }
    if (data === null || typeof data !== 'object' || Array.isArray(data)) return null;
    return {
      callSign: plainText(data.indicatif, 32),
      name: plainText(data.nom, 120),
      link: webLink(data.lien),
      period: periodFrom(data.periode),
    };
  }

  // Everything from station.json goes in as text, never as markup.
  function showStation(station) {
    if (!station) return;
    const heading = station.name || DEFAULT_TITLE;
    document.getElementById('titre').textContent = heading;
    document.title = station.callSign ? station.callSign + ' · ' + heading : heading;
    if (station.callSign) {
      const callSign = document.getElementById('indicatif');
      callSign.textContent = station.callSign;
      callSign.hidden = false;
    }
    if (station.link) {
      const link = document.getElementById('lien');
      link.href = station.link.href;
      link.textContent = station.link.host + (station.link.pathname === '/' ? '' : station.link.pathname);
      document.getElementById('lien-station').hidden = false;
    }
  }

  // ---- Times ------------------------------------------------------------

  // When the server's copy last changed, on this computer's clock: the age
  // the server reports (its Date less Last-Modified) is taken from now, so a
  // visitor whose clock is off still reads the right "il y a".
  function changeTime(headers, receivedAt) {
    const modified = Date.parse(headers.get('Last-Modified') || '');
    if (Number.isNaN(modified)) return null;
    const serverNow = Date.parse(headers.get('Date') || '');
    if (Number.isNaN(serverNow)) return new Date(modified);
    return new Date(receivedAt - Math.max(0, serverNow - modified));
  }

  const fullDate = new Intl.DateTimeFormat('fr-FR', { dateStyle: 'long', timeStyle: 'medium' });
  const clock = new Intl.DateTimeFormat('fr-FR', { hour: '2-digit', minute: '2-digit' });
  const dayAndHour = new Intl.DateTimeFormat('fr-FR', { day: 'numeric', month: 'long', hour: '2-digit', minute: '2-digit' });

  function describeAge(when, now) {
    const seconds = Math.max(0, (now - when) / 1000);
    if (seconds < 60) return 'à l’instant';
    const minutes = Math.floor(seconds / 60);
    if (minutes < 60) return 'il y a ' + minutes + ' min';
    const hours = Math.floor(minutes / 60);
    if (hours < 24) return 'il y a ' + hours + ' h';
    return 'le ' + dayAndHour.format(when);
  }

  function showTime(element, when, now) {
    if (!when) {
      element.hidden = true;
      return;
    }
    element.dateTime = when.toISOString();
    element.textContent = describeAge(when, now);
    element.title = 'Mise en ligne le ' + fullDate.format(when);
    element.hidden = false;
  }

  // ---- The pictures ------------------------------------------------------

  function pictureTitle(number) {
    if (number === 1) return 'Image 1, la plus récente';
    if (number === PICTURES) return 'Image ' + number + ', la plus ancienne';
    return 'Image ' + number;
  }

  function makeThumbnail(number) {
    const item = document.createElement('li');
    item.dataset.image = String(number);
    item.hidden = true;
    const figure = document.createElement('figure');
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'cadre';
    button.title = 'Agrandir';
    const image = document.createElement('img');
    image.alt = pictureTitle(number);
    button.append(image);
    const caption = document.createElement('figcaption');
    caption.append('Image ' + number + ' ');
    const time = document.createElement('time');
    time.hidden = true;
    caption.append(time);
    figure.append(button, caption);
    item.append(figure);
    return item;
  }

  // One place on the page and what it shows: `holder` is hidden until its
  // first picture has loaded.
  function makeSlot(file, type, holder, label, number) {
    return {
      file, type, holder, label, number,
      image: holder.querySelector('img'),
      button: holder.querySelector('button'),
      time: holder.querySelector('time'),
      headVersion: null, version: null, url: null, changed: null,
    };
  }

  const thumbnails = document.getElementById('historique');
  const pictures = [makeSlot('image1.jpg', 'image/jpeg', document.getElementById('derniere'), pictureTitle(1), 1)];
  for (let number = 2; number <= PICTURES; number += 1) {
    const item = makeThumbnail(number);
    thumbnails.append(item);
    pictures.push(makeSlot('image' + number + '.jpg', 'image/jpeg', item, pictureTitle(number), number));
  }
  const status = makeSlot('Status.gif', 'image/gif', document.getElementById('statut'), 'État de la station', 0);
  const slots = pictures.concat([status]);

  // A JPEG ends with its EOI marker and a GIF with its trailer; a file cut
  // short by an upload in progress lacks them, yet browsers would draw its
  // first half without a word. JPEG's compressed data never holds FF D9, so
  // finding it near the end means the file is whole (some writers pad it).
  function isWhole(bytes, type) {
    if (type === 'image/jpeg') {
      if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return false;
      for (let i = bytes.length - 2; i >= Math.max(2, bytes.length - 512); i -= 1) {
        if (bytes[i] === 0xff && bytes[i + 1] === 0xd9) return true;
      }
      return false;
    }
    if (type === 'image/gif') {
      const signature = String.fromCharCode(bytes[0], bytes[1], bytes[2]);
      return bytes.length > 13 && signature === 'GIF' && bytes[bytes.length - 1] === 0x3b;
    }
    return bytes.length > 0;
  }

  // Loads `url` off screen; gives the decoded image, or null for anything
  // the browser could not draw whole.
  function loadOffScreen(url) {
    return new Promise((resolve) => {
      const image = new Image();
      image.decoding = 'async';
      image.onload = () => {
        if (image.naturalWidth === 0) {
          resolve(null);
          return;
        }
        image.decode().then(() => resolve(image), () => resolve(null));
      };
      image.onerror = () => resolve(null);
      image.src = url;
    });
  }

  // The loaded image takes the place of the one shown, in one step: there is
  // never a frame without a picture.
  function swapIn(slot, image, url) {
    image.alt = slot.image.alt;
    image.className = slot.image.className;
    slot.image.replaceWith(image);
    slot.image = image;
    const previous = slot.url;
    slot.url = url;
    slot.holder.hidden = false;
    viewer.followed(slot);
    if (previous && previous.startsWith('blob:')) URL.revokeObjectURL(previous);
  }

  // What identifies one version of a file on the server, when it says.
  function versionOf(headers) {
    const fields = ['ETag', 'Last-Modified', 'Content-Length'].map((name) => headers.get(name) || '');
    return fields.some((field) => field !== '') ? fields.join('|') : null;
  }

  function same(known, version) {
    return version !== null && version === known;
  }

  // Over HTTP a HEAD tells whether the file changed; only then is it
  // downloaded, checked whole, and shown from memory. A host that refuses
  // HEAD gets a plain download each round. Some hosts answer HEAD with fewer
  // headers than GET, so each is compared with its own kind.
  async function refreshOverHttp(slot, stamp) {
    const address = slot.file + '?t=' + stamp;
    let headVersion = null;
    if (headAllowed) {
      const head = await ask(address, 'HEAD', (response) => response);
      if (head.status === 405 || head.status === 501) {
        headAllowed = false;
      } else {
        headVersion = versionOf(head.headers);
        if (!head.ok || same(slot.headVersion, headVersion)) return;
      }
    }
    const download = await ask(address, 'GET', async (response) => response.ok && {
      headers: response.headers,
      bytes: new Uint8Array(await response.arrayBuffer()),
    });
    if (!download) return;
    const receivedAt = Date.now();
    const version = versionOf(download.headers);
    if (same(slot.version, version)) {
      slot.headVersion = headVersion;
      return;
    }
    const bytes = download.bytes;
    if (!isWhole(bytes, slot.type)) return;
    const url = URL.createObjectURL(new Blob([bytes], { type: slot.type }));
    const image = await loadOffScreen(url);
    if (!image) {
      URL.revokeObjectURL(url);
      return;
    }
    const seenBefore = slot.url !== null;
    slot.headVersion = headVersion;
    slot.version = version;
    slot.changed = changeTime(download.headers, receivedAt) || (seenBefore ? new Date(receivedAt) : null);
    swapIn(slot, image, url);
    if (slot.number === 1 && seenBefore) announce('Nouvelle image reçue à ' + clock.format(new Date(receivedAt)) + '.');
  }

  // From a file:// address: the browser loads the picture itself, and the
  // query keeps it from answering with the copy it already holds.
  async function refreshFromFile(slot, stamp) {
    const url = slot.file + '?t=' + stamp;
    const image = await loadOffScreen(url);
    if (image) swapIn(slot, image, url);
  }

  function announce(text) {
    document.getElementById('annonce').textContent = text;
  }

  // ---- The enlarged view ---------------------------------------------------

  const viewer = (function () {
    const dialog = document.getElementById('visionneuse');
    const image = dialog.querySelector('img');
    const caption = document.getElementById('visionneuse-legende');
    let shown = null;
    let opener = null;

    function shownPictures() {
      return pictures.filter((slot) => slot.url !== null);
    }

    function describe(slot) {
      const time = slot.time && !slot.time.hidden ? ' — ' + slot.time.textContent : '';
      caption.textContent = slot.label + time;
    }

    function show(slot) {
      shown = slot;
      image.src = slot.url;
      image.alt = slot.label;
      dialog.dataset.image = String(slot.number);
      describe(slot);
    }

    function open(slot) {
      if (slot.url === null) return;
      opener = slot.button;
      show(slot);
      if (typeof dialog.showModal === 'function') dialog.showModal();
      else dialog.setAttribute('open', '');
    }

    function step(by) {
      const list = shownPictures();
      const at = list.indexOf(shown);
      if (at < 0 || list.length === 0) return;
      show(list[Math.min(list.length - 1, Math.max(0, at + by))]);
    }

    function goTo(end) {
      const list = shownPictures();
      if (list.length > 0) show(end === 'first' ? list[0] : list[list.length - 1]);
    }

    dialog.addEventListener('keydown', (event) => {
      const moves = { ArrowRight: 1, ArrowDown: 1, PageDown: 1, ArrowLeft: -1, ArrowUp: -1, PageUp: -1 };
      if (event.key in moves) step(moves[event.key]);
      else if (event.key === 'Home') goTo('first');
      else if (event.key === 'End') goTo('last');
      else return;
      event.preventDefault();
    });
    dialog.querySelector('.precedente').addEventListener('click', () => step(-1));
    dialog.querySelector('.suivante').addEventListener('click', () => step(1));
    dialog.querySelector('.fermer').addEventListener('click', () => dialog.close());
    // A click on the dimmed page around the picture closes it too.
    dialog.addEventListener('click', (event) => {
      if (event.target === dialog) dialog.close();
    });
    // Focus goes back to the thumbnail of the last picture looked at, so
    // that Tab carries on from where the visitor got to.
    dialog.addEventListener('close', () => {
      const last = shown && shown.button ? shown.button : opener;
      shown = null;
      opener = null;
      delete dialog.dataset.image;
      if (last) last.focus();
    });

    return {
      open,
      // A picture that changes while it is enlarged changes there too.
      followed(slot) {
        if (shown === slot) show(slot);
      },
      retell() {
        if (shown) describe(shown);
      },
    };
  })();

  for (const slot of pictures) {
    slot.button.addEventListener('click', () => viewer.open(slot));
  }

  // ---- The rounds -----------------------------------------------------------

  function relabel() {
    const now = Date.now();
    for (const slot of slots) {
      if (slot.time) showTime(slot.time, slot.changed, now);
    }
    viewer.retell();
  }

  function showWhatIsThere() {
    const anyPicture = pictures.some((slot) => slot.url !== null);
    document.getElementById('precedentes').hidden = !pictures.slice(1).some((slot) => slot.url !== null);
    const waiting = document.getElementById('attente');
    waiting.textContent = 'Aucune image reçue pour l’instant.';
    waiting.hidden = anyPicture;
  }

  let periodMs = DEFAULT_PERIOD * 1000;
  let rounds = 0;
  let waitingForSight = false;

  async function round() {
    const stamp = Date.now();
    const refresh = overHttp ? refreshOverHttp : refreshFromFile;
    await Promise.all(slots.map((slot) => refresh(slot, stamp).catch(() => {})));
    relabel();
    showWhatIsThere();
    // Lets whoever watches the page, the tests among them, know that a
    // round has looked at every picture.
    rounds += 1;
    document.body.dataset.tours = String(rounds);
    setTimeout(nextRound, periodMs);
  }

  // A page in a background tab waits, and looks again as soon as it is seen.
  function nextRound() {
    if (document.hidden) {
      waitingForSight = true;
      return;
    }
    round();
  }

  document.addEventListener('visibilitychange', () => {
    if (!document.hidden && waitingForSight) {
      waitingForSight = false;
      round();
    }
  });

  async function start() {
    const station = await readStation();
    showStation(station);
    const period = periodFrom(new URLSearchParams(location.search).get('periode')) ||
      (station && station.period) || DEFAULT_PERIOD;
    periodMs = period * 1000;
    document.getElementById('periode').textContent = String(period);
    setInterval(relabel, 20000);
    round();
  }

  start();
})();
