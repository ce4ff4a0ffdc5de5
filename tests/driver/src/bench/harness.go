package main

// What the measurements share: a testing.TB for the tfdriver harness outside
// of a test, and the statistics.

import (
	"fmt"
	"os"
	"sort"
	"testing"
	"time"
)

// scope stands in for a test: tfdriver's Start and Workspace register their
// clean-ups here, and a harness failure ends the program after running them.
// Only the methods tfdriver calls are provided.
type scope struct {
	testing.TB
	cleanups []func()
}

func (s *scope) Helper()                                 {}
func (s *scope) Cleanup(f func())                        { s.cleanups = append(s.cleanups, f) }
func (s *scope) Failed() bool                            { return false }
func (s *scope) Logf(format string, args ...interface{}) {}
func (s *scope) Errorf(format string, args ...interface{}) {
	s.Fatalf(format, args...)
}
func (s *scope) Fatalf(format string, args ...interface{}) {
	s.close()
	fmt.Fprintf(os.Stderr, "bench: "+format+"\n", args...)
	os.Exit(1)
}

// close runs the clean-ups, last registered first. Each is taken off the
// list before it runs: one that fails ends in Fatalf, which closes again and
// must not run it a second time.
func (s *scope) close() {
	for len(s.cleanups) > 0 {
		f := s.cleanups[len(s.cleanups)-1]
		s.cleanups = s.cleanups[:len(s.cleanups)-1]
		f()
	}
}

// within runs f in a fresh scope and cleans up after it.
func within(f func(s *scope)) {
	s := &scope{}
	defer s.close()
	f(s)
}

func fail(format string, args ...interface{}) {
	fmt.Fprintf(os.Stderr, "bench: "+format+"\n", args...)
	os.Exit(1)
}

// Stats summarises repeated measurements.
type Stats struct {
	N                int
	Median, Min, Max float64
}

func summarize(xs []float64) Stats {
	if len(xs) == 0 {
		return Stats{}
	}
	s := append([]float64(nil), xs...)
	sort.Float64s(s)
	med := s[len(s)/2]
	if len(s)%2 == 0 {
		med = (s[len(s)/2-1] + s[len(s)/2]) / 2
	}
	return Stats{N: len(s), Median: med, Min: s[0], Max: s[len(s)-1]}
}

// ms and us turn durations into the unit a figure is shown in.
func ms(ds []time.Duration) []float64 { return scale(ds, time.Millisecond) }
func us(ds []time.Duration) []float64 { return scale(ds, time.Microsecond) }

func scale(ds []time.Duration, unit time.Duration) []float64 {
	out := make([]float64, len(ds))
	for i, d := range ds {
		out[i] = float64(d) / float64(unit)
	}
	return out
}
