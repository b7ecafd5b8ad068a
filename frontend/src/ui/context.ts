import { useContext, type Context } from 'react';

// The value of a provider that must sit above the caller; without it, the given error.
export function useProvided<T>(context: Context<T | null>, missing: string): T {
  const value = useContext(context);
  if (!value) throw new Error(missing);
  return value;
}
