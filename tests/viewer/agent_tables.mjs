// The agent's tables as the agent_tables program printed them (CTest runs
// it first and names the file in TOLVANE_AGENT_TABLES).
import { readFileSync } from 'node:fs';

export function agentTables() {
  const file = process.env.TOLVANE_AGENT_TABLES;
  if (!file) throw new Error('TOLVANE_AGENT_TABLES is not set: run these tests through ctest');
  return JSON.parse(readFileSync(file, 'utf8'));
}
