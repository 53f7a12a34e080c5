// Bridge console: shows what the camera bridge sees and drives one camera's exposure through a
// control session, in the order a web application is expected to make its calls.
const bridge = 'http://127.0.0.1:47831';
const statusIntervalMs = 2000;
const heartbeatIntervalMs = 5000;

// One session per tab, never stored: a reload or a second tab is a new session.
const sessionId = crypto.randomUUID();

// The token of the latest status document. Only held in memory; a restarted bridge draws a new
// one, which the next status read picks up.
let token = '';

const refusalWords = {
    invalid: 'the bridge found the request malformed',
    origin: 'the bridge does not accept requests from this page',
    token: 'the bridge refused the token; reading a fresh one',
    route: 'the bridge does not know this request',
    disconnected: 'the camera was unplugged',
    inUse: 'held by another tab',
    ambiguous: 'more than one camera of this type is attached; unplug all but one',
    expired: 'this tab no longer holds the camera; take control again',
    configuring: 'a camera is being calibrated; try again in a moment',
    reconnectRequired: 'unplug and re-plug the camera',
    exposureUnavailable: 'the camera did not accept the exposure change',
};

// Refusals after which the bridge no longer counts this tab as the holder.
const endsSession = new Set(['disconnected', 'inUse', 'expired', 'exposureUnavailable']);

const stateWords = {
    configuring: 'configuring',
    configured: 'configured',
    reconnectRequired: 'reconnect required',
    failed: 'calibration failed',
};

const cards = new Map();
const bridgeLine = document.getElementById('bridge');
const notice = document.getElementById('notice');
const cameraList = document.getElementById('cameras');
const noCameras = document.getElementById('no-cameras');
const cardTemplate = document.getElementById('camera-card');
document.getElementById('session').textContent = sessionId;

function refusalText(code, status) {
    const words = refusalWords[code];
    return words ? `Refused: ${words} (${code}).` : `Refused with HTTP status ${status}.`;
}

function showNotice(text) {
    notice.textContent = text;
    notice.hidden = text === '';
}

function fpsOf(type) {
    return type === 'ir' ? 60 : 30;
}

function signed(step) {
    return step > 0 ? `+${step}` : String(step);
}

// Sends one control action; resolves to { ok, code, exposure } or rejects when the bridge cannot
// be reached. `keepalive` lets the request outlive a closing tab.
async function sendControl(card, action, { auto = true, step = 0, keepalive = false } = {}) {
    const query = new URLSearchParams({
        id: card.id,
        session: sessionId,
        action,
        step: String(step),
        fps: String(fpsOf(card.type)),
        auto: auto ? '1' : '0',
    });
    const response = await fetch(`${bridge}/v1/control?${query}`, {
        method: 'POST',
        headers: { 'X-Tando-Token': token },
        cache: 'no-store',
        keepalive,
    });
    const body = await response.json();
    return response.ok ? { ok: true, exposure: body } : { ok: false, code: body.error, status: response.status };
}

function createCard(camera) {
    const element = cardTemplate.content.firstElementChild.cloneNode(true);
    const part = (name) => element.querySelector(`.${name}`);
    const card = {
        id: camera.id,
        type: camera.type,
        element,
        held: false,
        unplugged: false,
        heartbeat: undefined,
        queue: Promise.resolve(),
        claim: part('claim'),
        release: part('release'),
        auto: part('auto'),
        step: part('step'),
        stepValue: part('step-value'),
        message: part('message'),
    };
    element.dataset.camera = camera.id;
    part('camera-id').textContent = camera.id;
    part('camera-type').textContent = camera.type === 'ir' ? 'IR' : 'Full Spectrum';
    card.claim.addEventListener('click', () => act(card, 'claim'));
    card.release.addEventListener('click', () => act(card, 'release'));
    card.auto.addEventListener('change', () =>
        act(card, 'set', { auto: card.auto.checked, step: Number(card.step.value) }),
    );
    card.step.addEventListener('input', () => (card.stepValue.textContent = signed(Number(card.step.value))));
    card.step.addEventListener('change', () => act(card, 'set', { auto: false, step: Number(card.step.value) }));
    return card;
}

function showCamera(card, camera) {
    const part = (name) => card.element.querySelector(`.${name}`);
    const state = part('camera-state');
    state.textContent = stateWords[camera.state] ?? camera.state;
    state.dataset.state = camera.state;
    showExposure(card, camera.exposure);
}

function showExposure(card, exposure) {
    card.exposure = exposure;
    const part = (name) => card.element.querySelector(`.${name}`);
    part('exposure-mode').textContent = exposure.auto ? 'automatic' : 'manual';
    part('exposure-step').textContent = exposure.auto ? '–' : signed(exposure.step);
    part('exposure-seconds').textContent = exposure.available ? `${exposure.seconds} s` : 'not read yet';
}

function say(card, tone, text) {
    card.message.dataset.tone = tone;
    card.message.textContent = text;
}

function setHeld(card, held, exposure) {
    card.held = held;
    card.element.dataset.held = String(held);
    card.claim.disabled = held;
    card.release.disabled = !held;
    card.auto.disabled = !held;
    clearInterval(card.heartbeat);
    card.heartbeat = held ? setInterval(() => act(card, 'heartbeat'), heartbeatIntervalMs) : undefined;
    if (held && exposure) {
        card.auto.checked = exposure.auto;
        if (!exposure.auto) card.step.value = String(exposure.step);
        card.stepValue.textContent = signed(Number(card.step.value));
    }
    card.step.disabled = !held || card.auto.checked;
}

// Runs one action of the card, after the ones already under way, and shows its outcome.
function act(card, action, values = {}) {
    card.queue = card.queue.then(async () => {
        if (action !== 'claim' && !card.held) return;
        let reply;
        try {
            reply = await sendControl(card, action, values);
        } catch {
            say(card, 'refusal', 'The bridge did not answer; trying again with the next status read.');
            return;
        }
        if (reply.ok) {
            if (action === 'release') {
                setHeld(card, false);
                say(card, 'done', 'Released: the camera is back on automatic exposure.');
            } else if (action === 'heartbeat') {
                setHeld(card, true); // leaves the controls alone, which the user may be moving
            } else {
                setHeld(card, true, reply.exposure);
                say(card, 'done', 'This tab controls the camera.');
            }
            showExposure(card, reply.exposure);
            return;
        }
        say(card, 'refusal', refusalText(reply.code, reply.status));
        if (endsSession.has(reply.code)) {
            card.unplugged = card.held && reply.code === 'disconnected';
            setHeld(card, false);
        } else if (card.held) {
            setHeld(card, true, card.exposure); // the switch and slider go back to what holds
        }
        if (reply.code === 'token') readStatus();
    });
    return card.queue;
}

function showStatus(status) {
    token = status.token;
    bridgeLine.dataset.reachable = 'true';
    bridgeLine.textContent = `Bridge ${status.version} at ${bridge}: protocol ${status.protocol}, exposure scale ${status.exposureScale}.`;
    const present = new Set();
    for (const camera of status.cameras) {
        present.add(camera.id);
        let card = cards.get(camera.id);
        if (!card) {
            card = createCard(camera);
            cards.set(camera.id, card);
        }
        cameraList.append(card.element); // keeps the bridge's order
        showCamera(card, camera);
    }
    for (const [id, card] of cards) {
        if (present.has(id)) continue;
        // A heartbeat may learn of the unplug before the status does; the card's words go with
        // the card, so the page keeps them.
        if (card.held || card.unplugged) showNotice(`${id} was unplugged while this tab controlled it.`);
        setHeld(card, false);
        card.element.remove();
        cards.delete(id);
    }
    noCameras.hidden = status.cameras.length > 0;
}

function showUnreachable() {
    bridgeLine.dataset.reachable = 'false';
    bridgeLine.textContent = `The bridge at ${bridge} is not reachable; is the runner running? Trying again every ${statusIntervalMs / 1000} seconds.`;
}

async function readStatus() {
    let response;
    let body;
    try {
        response = await fetch(`${bridge}/v1/status`, { cache: 'no-store' });
        body = await response.json();
    } catch {
        showUnreachable();
        return;
    }
    if (response.ok) {
        showStatus(body);
    } else {
        bridgeLine.dataset.reachable = 'false';
        bridgeLine.textContent = `The bridge answered the status read: ${refusalText(body.error, response.status)}`;
    }
}

async function readStatusForever() {
    await readStatus();
    setTimeout(readStatusForever, statusIntervalMs);
}

// A closing tab gives its cameras back at once instead of leaving them to the takeover grace.
window.addEventListener('pagehide', () => {
    for (const card of cards.values()) {
        if (!card.held) continue;
        sendControl(card, 'release', { keepalive: true }).catch(() => {});
        setHeld(card, false);
    }
});

readStatusForever();
