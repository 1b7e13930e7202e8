// The page repeats three things of the agent byte for byte: the key table,
// the level capabilities and the safety code. Each is compared with the
// agent's own output.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import { agentTables } from './agent_tables.mjs';
import { keyMap, systemKeys } from '../../web/js/key_map.js';
import { levelCaps, levelOrder } from '../../web/js/levels.js';
import { safetyCode, fingerprint } from '../../web/js/safety_code.js';

const agent = agentTables();

test('the key table equals the agent\'s, entry by entry', () => {
  const page = Object.fromEntries([...keyMap].map(([code, { vk, ext }]) => [code, { vk, ext }]));
  assert.deepEqual(page, agent.keyMap);
  assert.equal(keyMap.size, 105);
  assert.deepEqual([...systemKeys].sort(), [...agent.systemKeys].sort());
});

test('the level capabilities equal the agent\'s', () => {
  assert.deepEqual(levelOrder, Object.keys(agent.levelCaps).sort((a, b) => levelOrder.indexOf(a) - levelOrder.indexOf(b)));
  for (const level of levelOrder) assert.deepEqual([...levelCaps(level)].sort(), [...agent.levelCaps[level]].sort(), level);
  assert.equal(levelCaps('Full').size, 0);
  assert.equal(levelCaps('constructor').size, 0);
});

test('the safety code equals the agent\'s for every pair', async () => {
  assert.ok(agent.safetyCodes.some((c) => c.code === ''), 'the pairs include ones without a code');
  assert.ok(agent.safetyCodes.some((c) => c.code.startsWith('00000')), 'the pairs include leading zeros');
  for (const { offer, answer, code } of agent.safetyCodes) {
    assert.equal(await safetyCode(offer, answer, webcrypto.subtle), code, JSON.stringify({ offer, answer }));
  }
});

test('the safety code keeps the agent\'s published vectors', async () => {
  const sdp = (fp) => `v=0\r\na=fingerprint:sha-256 ${fp}\r\nm=application 9\r\n`;
  assert.equal(await safetyCode(sdp('ab:cd:ef:01'), sdp('12:34:56:78:9A'), webcrypto.subtle), '14397 36030');
  assert.equal(await safetyCode(sdp('12:34:56:78:9A'), sdp('ab:cd:ef:01'), webcrypto.subtle), '20132 41921');
  assert.equal(await safetyCode(sdp('ab:cd:ef:01'), sdp('1ec5'), webcrypto.subtle), '00000 71299');
});

test('a long fingerprint run is read whole', () => {
  const run = 'a'.repeat(1 << 20);
  assert.equal(fingerprint('a=fingerprint:sha-256 ' + run).length, run.length);
});
